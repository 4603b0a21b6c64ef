// The process-wide settings, written once from the environment at the start of a run and only
// read afterwards, and the two constant sets of supported names.
#pragma once

#include <cstdint>
#include <string_view>

namespace et {

extern bool debugLogging;              // DEBUG is exactly "1"
extern int64_t delayCollectingEvents;  // nanoseconds; DELAY_COLLECTING_EVENTS, 300 s by default

bool eventSupported(std::string_view event);
bool targetTypeSupported(std::string_view target);

}  // namespace et
