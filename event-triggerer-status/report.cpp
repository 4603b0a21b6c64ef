#include "event-triggerer-status/report.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "event-triggerer/schedule.h"
#include "event-triggerer/verdict.h"

namespace et {
namespace {

// The state's target map of `event`, as the walk over the rules finds it: none for an event
// missing from the state (or from no state at all) or read as null.
const targetTimes* timesOf(const lastTrigger* state, std::string_view event) {
  if (state == nullptr) return nullptr;
  const auto times = state->find(event);
  return times == state->end() || !times->second.has_value() ? nullptr : &*times->second;
}

void addUnused(const lastTrigger& state, const config& rules, StatusReport& report) {
  for (const auto& [event, times] : state) {
    const auto rule = rules.Rules.find(event);
    if (!times.has_value() || times->empty()) {
      if (rule == rules.Rules.end()) report.unused.push_back({event, std::nullopt, 0});
      continue;
    }
    for (const auto& [target, time] : *times) {
      if (rule == rules.Rules.end() || !rule->second.contains(target)) {
        report.unused.push_back({event, target, time});
      }
    }
  }
}

}  // namespace

int64_t firstDueSecond(int64_t delayNs, int64_t stored, uint32_t period) {
  // decide() finds a pair due once T = clock - delay is `period` whole seconds past the stored
  // time, counted toward zero: at (stored + period) s, or for period 0 as soon as T is less
  // than a second before the stored time.
  const __int128 T = period == 0 ? (static_cast<__int128>(stored) - 1) * kNsPerSec + 1
                                 : (static_cast<__int128>(stored) + period) * kNsPerSec;
  const __int128 clockNs = T + delayNs;
  __int128 second = clockNs / kNsPerSec;
  if (clockNs % kNsPerSec > 0) ++second;
  // So far from now that no clock reaches it (and decide's own arithmetic would overflow).
  constexpr __int128 kReach = int64_t{1} << 62;
  if (second > kReach || second < -kReach) return saturate(second);
  // decide() takes its last step in double precision, which finds a long period due up to a
  // few hundred nanoseconds early; its own answer is the one that counts.
  auto s = static_cast<int64_t>(second);
  while (decide({s - 1, 0}, delayNs, stored, period).due)
    --s;
  while (!decide({s, 0}, delayNs, stored, period).due)
    ++s;
  return s;
}

StatusReport computeStatus(const config& rules, const lastTrigger* state, Clock clock,
                           int64_t delayNs, const StoreTime& store, int64_t overdueAfter) {
  StatusReport report;
  report.now = clock();
  report.delayNs = delayNs;
  report.store = store;
  report.overdueAfter = overdueAfter;
  const std::optional<int64_t> quietSince = store.quietSince();
  size_t pairs = 0;
  for (const auto& [event, targets] : rules.Rules)
    pairs += targets.size();
  report.rows.reserve(pairs);
  for (const auto& [event, targets] : rules.Rules) {
    if (targets.empty()) report.eventsWithoutTargets.push_back(event);
    const targetTimes* times = timesOf(state, event);
    for (const auto& [target, rule] : targets) {
      StatusRow row;
      row.event = event;
      row.target = target;
      row.period = rule.Period;
      // The run's own verdict on the pair, at the report's one reading of the clock.
      const PairVerdict v = judgePair(
          event, target, rule, times, [&] { return report.now; }, delayNs);
      row.last = v.last;
      if (v.skip == Skip::UnsupportedEvent) {
        row.status = PairStatus::UnsupportedEvent;
      } else if (v.skip == Skip::UnsupportedTarget) {
        row.status = PairStatus::UnsupportedTarget;
      } else if (v.skip == Skip::Disabled) {
        row.status = PairStatus::Disabled;
      } else {
        const Decision& d = v.decision;
        row.next = firstDueSecond(delayNs, row.last, rule.Period);
        if (d.due) {
          row.status = PairStatus::Due;
          row.next = std::min(row.next, report.now.sec);
          if (quietSince) {
            const int64_t since = std::max(row.next, *quietSince);
            row.dueFor = std::max<int64_t>(0, saturate(__int128{report.now.sec} - since));
            row.overdue = row.dueFor > overdueAfter;
          }
        } else {
          row.status = PairStatus::Waiting;
          row.left = saturate(static_cast<__int128>(row.next) - report.now.sec);
        }
      }
      report.rows.push_back(row);
    }
  }
  if (state != nullptr) addUnused(*state, rules, report);
  return report;
}

}  // namespace et
