// What a run does with one (event, target) pair of the hook rules: whether it skips the pair
// and why, the time stored for it, and, for a pair that it schedules, whether the pair is due
// at the clock's reading and which window its trigger covers. This is the one place where that
// is decided: the run's walk triggers by it, and the status program shows it, so the two
// cannot tell different stories.
#pragma once

#include <cstdint>
#include <string_view>

#include "event-triggerer/config.h"
#include "event-triggerer/schedule.h"
#include "store/last_trigger.h"

namespace et {

enum class Skip {
  None,               // the pair is scheduled
  UnsupportedEvent,   // the event is not a supported one: every target of it is skipped
  UnsupportedTarget,  // the target is not a supported one
  Disabled,           // the rule says enabled: false
};

struct PairVerdict {
  Skip skip = Skip::None;
  int64_t last = 0;   // the stored time, 0 for a pair never triggered (skipped pairs too)
  Decision decision;  // a scheduled pair only: the schedule at the clock's reading
};

// Why the run skips the pair, or Skip::None. Names are compared byte for byte.
Skip skipOf(std::string_view event, std::string_view target, const targetRule& rule);

// The stored time of `target` in `times`, the state's target map of its event (null when the
// state has none for the event, or holds a null for it): 0 when missing.
int64_t storedTime(const targetTimes* times, std::string_view target);

// The verdict on the pair with `rule`, its event's target map `times` (as for storedTime) and
// the reference time `delayNs` behind `now()`, a callable that gives the clock's reading; it is
// read once, and only for a pair that is scheduled.
template <typename Now>
PairVerdict judgePair(std::string_view event, std::string_view target, const targetRule& rule,
                      const targetTimes* times, Now&& now, int64_t delayNs) {
  PairVerdict v;
  v.skip = skipOf(event, target, rule);
  v.last = storedTime(times, target);
  if (v.skip == Skip::None) v.decision = decide(now(), delayNs, v.last, rule.Period);
  return v;
}

}  // namespace et
