#include "event-triggerer/run.h"

#include "event-triggerer/settings.h"
#include "fmt/format.h"
#include "log/logger.h"

namespace et {

// Each debug line is built only when debug lines are on, so the common run formats nothing.
Status walkRules(const config& rules, lastTrigger& state, Clock clock, const Trigger& trigger) {
  for (const auto& [event, targets] : rules.Rules) {
    if (debugLogging) logger::print(fmt::format("processing rule {}", event));
    if (!eventSupported(event)) {
      if (debugLogging) logger::print(fmt::format("event {} is not supported", event));
      continue;
    }
    auto stored = state.find(event);
    if (stored == state.end() || !stored->second.has_value()) {
      if (debugLogging) logger::print(fmt::format("initializing last trigger for event {}", event));
      stored = state.insert_or_assign(event, targetTimes{}).first;
    }
    targetTimes& times = *stored->second;
    for (const auto& [target, rule] : targets) {
      if (debugLogging) logger::print(fmt::format("processing target {}", target));
      if (!targetTypeSupported(target)) {
        if (debugLogging) logger::print(fmt::format("target {} is not supported", target));
        continue;
      }
      if (rule.Enabled.has_value() && !*rule.Enabled) {
        if (debugLogging) logger::print(fmt::format("target {} is disabled", target));
        continue;
      }
      const auto time = times.find(target);
      const int64_t last = time == times.end() ? 0 : time->second;
      if (debugLogging) {
        logger::print(fmt::format("last trigger for event {} target {}: {}", event, target, last));
      }
      const Decision d = decide(clock(), delayCollectingEvents, last, rule.Period);
      if (debugLogging) {
        logger::print(
            fmt::format("time since last trigger for event {} target {}: {}", event, target, d.S));
        logger::print(fmt::format("period for event {} target {}: {}", event, target, rule.Period));
      }
      if (!d.due) continue;
      times.insert_or_assign(target, d.Ts);
      if (debugLogging) {
        logger::print(fmt::format("triggering event {} target {}", event, target));
      }
      if (Status sent = trigger(event, target, d.windowStart, d.windowEnd); !sent) {
        return fail(sent.error().within(
            fmt::format("error while triggering event {} target {}", event, target)));
      }
    }
  }
  return {};
}

}  // namespace et
