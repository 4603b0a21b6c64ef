// The walk over the rules: for every supported, enabled (event, target) pair whose period has
// elapsed (verdict.h), record the run's time in the state and hand the trigger on. The
// settings, the clock and the delivery are parameters, so that the walk can be tested without
// the environment, a socket or a real clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "event-triggerer/config.h"
#include "event-triggerer/schedule.h"
#include "event-triggerer/settings.h"
#include "store/last_trigger.h"

namespace et {

using Trigger = std::function<Status(std::string_view event, std::string_view target,
                                     int64_t windowStart, int64_t windowEnd)>;

// Walks `rules`, updating `state` in memory, with debug lines when `settings` turn them on and
// the reference time its delay behind `clock`. The first failed trigger stops the walk with
// the fatal line's text ("error while triggering event ... target ...: cause").
Status walkRules(const config& rules, lastTrigger& state, const RunSettings& settings, Clock clock,
                 const Trigger& trigger);

}  // namespace et
