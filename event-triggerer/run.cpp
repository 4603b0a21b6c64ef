/*
 * Walks a prepared plan in order, writing debug lines for each event and pair and calling the
 * caller's trigger for each due pair. The plan is only read, so sending changes no verdict or
 * window.
 */
#include "event-triggerer/run.h"

#include "event-triggerer/debug_line.h"
#include "fmt/format.h"

namespace et {

Status sendPlan(const RunPlan& plan, const RunSettings& settings, const Trigger& trigger) {
  for (const EventPlan& e : plan) {
    debugLine(settings, "processing rule {}", e.event);
    // An unsupported event skips all its pairs, with no per-target lines.
    if (!e.supported) {
      debugLine(settings, "event {} is not supported", e.event);
      continue;
    }
    if (e.newTargetMap) debugLine(settings, "initializing last trigger for event {}", e.event);
    for (const PairPlan& p : e.pairs) {
      debugLine(settings, "processing target {}", p.target);
      bool due = false;
      // Waiting pairs still log their last time, elapsed time and period before being skipped;
      // only Due pairs go on to the trigger.
      switch (p.verdict) {
        case PairVerdict::UnsupportedEvent:  // only in an event that is not supported
          continue;
        case PairVerdict::UnsupportedTarget:
          debugLine(settings, "target {} is not supported", p.target);
          continue;
        case PairVerdict::Disabled:
          debugLine(settings, "target {} is disabled", p.target);
          continue;
        case PairVerdict::Waiting:
          break;
        case PairVerdict::Due:
          due = true;
          break;
      }
      const Decision& d = p.decision;
      debugLine(settings, "last trigger for event {} target {}: {}", e.event, p.target, p.last);
      debugLine(settings, "time since last trigger for event {} target {}: {}", e.event, p.target,
                d.S);
      debugLine(settings, "period for event {} target {}: {}", e.event, p.target, p.period);
      if (!due) continue;
      debugLine(settings, "triggering event {} target {}", e.event, p.target);
      // The window comes from the plan, not the clock, so every send's times were fixed before the
      // first send.
      if (Status sent = trigger(e.event, p.target, d.windowStart, d.windowEnd); !sent) {
        return fail(sent.error().within(
            fmt::format("error while triggering event {} target {}", e.event, p.target)));
      }
    }
  }
  return {};
}

}  // namespace et
