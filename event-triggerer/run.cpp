#include "event-triggerer/run.h"

#include "event-triggerer/debug_line.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/verdict.h"
#include "fmt/format.h"

namespace et {

Status walkRules(const config& rules, lastTrigger& state, const RunSettings& settings, Clock clock,
                 const Trigger& trigger) {
  for (const auto& [event, targets] : rules.Rules) {
    debugLine(settings, "processing rule {}", event);
    if (!eventSupported(event)) {
      debugLine(settings, "event {} is not supported", event);
      continue;
    }
    auto stored = state.find(event);
    if (stored == state.end() || !stored->second.has_value()) {
      debugLine(settings, "initializing last trigger for event {}", event);
      stored = state.insert_or_assign(event, targetTimes{}).first;
    }
    targetTimes& times = *stored->second;
    for (const auto& [target, rule] : targets) {
      debugLine(settings, "processing target {}", target);
      const PairVerdict v =
          judgePair(event, target, rule, &times, clock, settings.delayCollectingEvents);
      if (v.skip == Skip::UnsupportedTarget) {
        debugLine(settings, "target {} is not supported", target);
        continue;
      }
      if (v.skip == Skip::Disabled) {
        debugLine(settings, "target {} is disabled", target);
        continue;
      }
      const Decision& d = v.decision;
      debugLine(settings, "last trigger for event {} target {}: {}", event, target, v.last);
      debugLine(settings, "time since last trigger for event {} target {}: {}", event, target, d.S);
      debugLine(settings, "period for event {} target {}: {}", event, target, rule.Period);
      if (!d.due) continue;
      times.insert_or_assign(target, d.Ts);
      debugLine(settings, "triggering event {} target {}", event, target);
      if (Status sent = trigger(event, target, d.windowStart, d.windowEnd); !sent) {
        return fail(sent.error().within(
            fmt::format("error while triggering event {} target {}", event, target)));
      }
    }
  }
  return {};
}

}  // namespace et
