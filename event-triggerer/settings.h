// The run's settings, read from the environment once at the start of a run and passed, as one
// value, to what needs them; and the two constant sets of supported names.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "event-triggerer/constants.h"

namespace et {

// Where the delay came from.
enum class DelaySource {
  Default,             // DELAY_COLLECTING_EVENTS unset or empty
  Environment,         // DELAY_COLLECTING_EVENTS, a valid duration
  InvalidEnvironment,  // DELAY_COLLECTING_EVENTS held something else; the default applies
};

struct RunSettings {
  bool debugLogging = false;                        // DEBUG is exactly "1"
  int64_t delayCollectingEvents = kDefaultDelayNs;  // nanoseconds
  DelaySource delaySource = DelaySource::Default;
};

// The settings from the values of DEBUG and DELAY_COLLECTING_EVENTS; an unset variable and an
// empty value are the same.
RunSettings parseRunSettings(std::string_view debug, std::string_view delay);

// The same from this process's environment.
RunSettings readRunSettings();

// The event and target names that the command triggers, compared byte for byte; rules for any
// other name are skipped.
inline constexpr std::array<std::string_view, 2> kSupportedEvents = {"SCRIPT_BLOCKED",
                                                                     "REALTIME_MALWARE_FOUND"};
inline constexpr std::array<std::string_view, 2> kSupportedTargets = {"ADMIN", "SCRIPT"};

bool eventSupported(std::string_view event);
bool targetTypeSupported(std::string_view target);

}  // namespace et
