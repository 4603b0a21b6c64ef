// What a run does with every (event, target) pair of the hook rules, decided once and before
// anything is sent: whether it skips the pair and why, the time stored for it, and, for a pair
// that it schedules, whether the pair is due at the clock's reading and which window its
// trigger covers. The run's plan is a value: the command applies it to the state, stores that
// and sends the due pairs by it (run.h), and the status program shows it, so the two cannot
// tell different stories.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "event-triggerer/config.h"
#include "event-triggerer/schedule.h"
#include "event-triggerer/settings.h"
#include "store/last_trigger.h"

namespace et {

// The run's verdict on one pair. A `switch` over it names every value, so that a new one is
// met (-Wswitch) wherever verdicts are told apart.
enum class PairVerdict {
  UnsupportedEvent,   // the event is not a supported one: every target of it is skipped
  UnsupportedTarget,  // the target is not a supported one
  Disabled,           // the rule says enabled: false
  Waiting,            // scheduled, and not due at the clock's reading
  Due,                // scheduled, and due: the run triggers it
};

// Whether the run schedules a pair with `verdict`: reads the clock for it and decides.
constexpr bool isScheduled(PairVerdict verdict) {
  switch (verdict) {
    case PairVerdict::UnsupportedEvent:
    case PairVerdict::UnsupportedTarget:
    case PairVerdict::Disabled:
      return false;
    case PairVerdict::Waiting:
    case PairVerdict::Due:
      return true;
  }
  return false;
}

// One target of an event of the rules.
struct PairPlan {
  std::string_view target;  // points into the rules
  uint32_t period = 0;      // seconds
  bool enabled = true;      // the rule's own flag: absent and null count as enabled
  PairVerdict verdict = PairVerdict::Waiting;
  int64_t last = 0;   // the stored time, 0 for a pair never triggered (skipped pairs too)
  Decision decision;  // a scheduled pair only: the schedule at the clock's reading
};

// One event of the rules and what the run does with each of its targets.
struct EventPlan {
  std::string_view event;  // points into the rules
  bool supported = false;
  // Supported, and the state holds no target map for it (none, or a null): the run gives it
  // an empty one, which is stored even when none of its targets fires.
  bool newTargetMap = false;
  std::vector<PairPlan> pairs;  // every target of the rules, in the rules' order
};

// The whole run, event by event in the order the run walks the rules. It points into the rules,
// which must outlive it.
using RunPlan = std::vector<EventPlan>;

// Why the run skips the pair (the event first, then the target, then the rule's enabled), or
// nothing when it schedules it. Names are compared byte for byte.
std::optional<PairVerdict> skipOf(std::string_view event, std::string_view target,
                                  const targetRule& rule);

// The stored time of `target` in `times`, the state's target map of its event (null when the
// state has none for the event, or holds a null for it): 0 when missing.
int64_t storedTime(const targetTimes* times, std::string_view target);

// The state's target map of `event` as the run finds it: null when `state` is null (there is
// no state), holds no entry for the event, or holds a null for it.
const targetTimes* targetTimesOf(const lastTrigger* state, std::string_view event);

// The plan for `rules` and `state` (null: nothing has ever fired), with the reference time
// `delayNs` behind `now()`, a callable that gives the clock's reading. The clock is read once
// for each scheduled pair, and for no other.
template <typename Now>
RunPlan planRun(const config& rules, const lastTrigger* state, Now&& now, int64_t delayNs) {
  RunPlan plan;
  plan.reserve(rules.Rules.size());
  for (const auto& [event, targets] : rules.Rules) {
    EventPlan& e = plan.emplace_back();
    e.event = event;
    e.supported = eventSupported(event);
    const targetTimes* times = targetTimesOf(state, event);
    e.newTargetMap = e.supported && times == nullptr;
    e.pairs.reserve(targets.size());
    for (const auto& [target, rule] : targets) {
      PairPlan& p = e.pairs.emplace_back();
      p.target = target;
      p.period = rule.Period;
      p.enabled = !rule.Enabled.has_value() || *rule.Enabled;
      p.last = storedTime(times, target);
      if (const std::optional<PairVerdict> skip = skipOf(event, target, rule)) {
        p.verdict = *skip;
        continue;
      }
      p.decision = decide(now(), delayNs, p.last, rule.Period);
      p.verdict = p.decision.due ? PairVerdict::Due : PairVerdict::Waiting;
    }
  }
  return plan;
}

// The run's changes to `state` in memory: an empty target map for each supported event that
// had none, and the reference time Ts as the stored time of each due pair. Every other entry
// stays as it was read.
void applyPlan(const RunPlan& plan, lastTrigger& state);

}  // namespace et
