/*
 * Decides why a pair is skipped, reads stored times from the state, and writes a plan's outcome
 * back into the state. skipOf checks the event, then the target, then the rule's enabled flag. The
 * lookups treat a null state, a missing entry and a null map alike as nothing stored. applyPlan
 * changes only the supported events of the plan.
 */
#include "event-triggerer/verdict.h"

#include "event-triggerer/settings.h"

namespace et {

std::optional<PairVerdict> skipOf(std::string_view event, std::string_view target,
                                  const targetRule& rule) {
  if (!eventSupported(event)) return PairVerdict::UnsupportedEvent;
  if (!targetTypeSupported(target)) return PairVerdict::UnsupportedTarget;
  // Absent and null both leave the pair enabled; only false turns it off.
  if (rule.Enabled.has_value() && !*rule.Enabled) return PairVerdict::Disabled;
  return std::nullopt;
}

int64_t storedTime(const targetTimes* times, std::string_view target) {
  // A null map and a missing target both read as 0, a pair never triggered.
  if (times == nullptr) return 0;
  const auto time = times->find(target);
  return time == times->end() ? 0 : time->second;
}

const targetTimes* targetTimesOf(const lastTrigger* state, std::string_view event) {
  if (state == nullptr) return nullptr;
  const auto times = state->find(event);
  // An entry that holds null counts as no map.
  return times == state->end() || !times->second.has_value() ? nullptr : &*times->second;
}

void applyPlan(const RunPlan& plan, lastTrigger& state) {
  for (const EventPlan& e : plan) {
    // The stored entries of unsupported events stay as they are.
    if (!e.supported) continue;
    auto stored = state.find(e.event);
    // A missing or null map becomes an empty one here, matching newTargetMap. It is stored even
    // when no pair is due.
    if (stored == state.end() || !stored->second.has_value()) {
      stored = state.insert_or_assign(std::string(e.event), targetTimes{}).first;
    }
    targetTimes& times = *stored->second;
    for (const PairPlan& p : e.pairs) {
      switch (p.verdict) {
        case PairVerdict::Due:
          times.insert_or_assign(std::string(p.target), p.decision.Ts);
          break;
        case PairVerdict::UnsupportedEvent:
        case PairVerdict::UnsupportedTarget:
        case PairVerdict::Disabled:
        // Skipped and waiting pairs keep their stored time.
        case PairVerdict::Waiting:
          break;
      }
    }
  }
}

}  // namespace et
