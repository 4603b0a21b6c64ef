#include "event-triggerer-status/report.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "event-triggerer/schedule.h"
#include "event-triggerer/verdict.h"

namespace et {
namespace {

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

// How far the stored time of a scheduled pair lies ahead of the reference time T, in whole
// seconds rounded up: the stored time is whole, so it is `last - Ts` when positive.
int64_t aheadOf(const PairPlan& pair) {
  return std::max<int64_t>(0, saturate(__int128{pair.last} - pair.decision.Ts));
}

// The row of `pair`, a target of `event` in the plan, at the report's clock; `quietSince` is
// the last moment a run is known to have passed.
StatusRow rowOf(std::string_view event, const PairPlan& pair, const StatusReport& report,
                std::optional<int64_t> quietSince) {
  StatusRow row;
  row.event = event;
  row.target = pair.target;
  row.period = pair.period;
  row.last = pair.last;
  row.status = pair.verdict;
  row.enabled = pair.enabled;
  switch (pair.verdict) {
    case PairVerdict::UnsupportedEvent:
    case PairVerdict::UnsupportedTarget:
    case PairVerdict::Disabled:
      break;
    case PairVerdict::Due:
      row.next = std::min(firstDueSecond(report.delayNs, row.last, row.period), report.now.sec);
      row.ahead = aheadOf(pair);
      if (quietSince) {
        // A store ahead of the clock is no sign of a run since the pair fell due.
        const int64_t since =
            *quietSince <= report.now.sec ? std::max(row.next, *quietSince) : row.next;
        row.dueFor = std::max<int64_t>(0, saturate(__int128{report.now.sec} - since));
        row.overdue = row.dueFor > report.overdueAfter;
      }
      break;
    case PairVerdict::Waiting:
      row.next = firstDueSecond(report.delayNs, row.last, row.period);
      row.left = saturate(static_cast<__int128>(row.next) - report.now.sec);
      row.ahead = aheadOf(pair);
      // Without the fault the pair would fire at most a period from T; it waits `ahead` longer.
      row.heldBack = row.ahead > int64_t{row.period};
      break;
  }
  return row;
}

}  // namespace

StatusReport computeStatus(const config& rules, const lastTrigger* state, Clock clock,
                           int64_t delayNs, const StoreTime& store, int64_t overdueAfter) {
  StatusReport report;
  report.now = clock();
  report.delayNs = delayNs;
  report.store = store;
  report.overdueAfter = overdueAfter;
  // The command's own plan, with the report's one reading of the clock for every pair.
  const RunPlan plan = planRun(
      rules, state, [&] { return report.now; }, delayNs);
  size_t pairs = 0;
  for (const EventPlan& e : plan)
    pairs += e.pairs.size();
  report.rows.reserve(pairs);
  const std::optional<int64_t> quietSince = store.quietSince();
  if (quietSince) {
    report.storeAhead = std::max<int64_t>(0, saturate(__int128{*quietSince} - report.now.sec));
  }
  for (const EventPlan& e : plan) {
    if (e.pairs.empty()) report.eventsWithoutTargets.push_back(e.event);
    for (const PairPlan& pair : e.pairs)
      report.rows.push_back(rowOf(e.event, pair, report, quietSince));
  }
  if (state != nullptr) addUnused(*state, rules, report);
  return report;
}

}  // namespace et
