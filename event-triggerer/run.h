// The run's sends: the debug lines of the walk over the rules, written from the run's plan
// (verdict.h) in the walk's order, and the trigger of each due pair handed on as the walk meets
// it. The settings and the delivery are parameters, so that the sends can be tested without the
// environment or a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/verdict.h"

namespace et {

using Trigger = std::function<Status(std::string_view event, std::string_view target,
                                     int64_t windowStart, int64_t windowEnd)>;

// Walks `plan`, with debug lines when `settings` turn them on, and triggers each due pair. The
// first failed trigger stops the walk with the fatal line's text ("error while triggering event
// ... target ...: cause"); the pairs after it are neither logged nor sent.
Status sendPlan(const RunPlan& plan, const RunSettings& settings, const Trigger& trigger);

}  // namespace et
