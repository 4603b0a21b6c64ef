// The process-wide settings, written once from the environment at the start of a run and only
// read afterwards, and the two constant sets of supported names.
#pragma once

#include <cstdint>
#include <string_view>

namespace et {

extern bool debugLogging;              // DEBUG is exactly "1"
extern int64_t delayCollectingEvents;  // nanoseconds; DELAY_COLLECTING_EVENTS, 300 s by default

// What the environment says, before anything is logged about it.
struct EnvironmentSettings {
  bool debug = false;         // DEBUG is exactly "1"
  int64_t delayNs = 0;        // DELAY_COLLECTING_EVENTS, or the default
  bool delayFromEnv = false;  // the variable held a valid duration
  bool delayInvalid = false;  // it held something else; the default applies
};

// The settings from the values of DEBUG and DELAY_COLLECTING_EVENTS; an unset variable and an
// empty value are the same.
EnvironmentSettings parseEnvironmentSettings(std::string_view debug, std::string_view delay);

// The same from this process's environment.
EnvironmentSettings readEnvironmentSettings();

bool eventSupported(std::string_view event);
bool targetTypeSupported(std::string_view target);

}  // namespace et
