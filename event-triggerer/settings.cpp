/*
 * Turns the DEBUG and DELAY_COLLECTING_EVENTS values into one RunSettings, and tells whether an
 * event or target name is in the supported sets. readRunSettings only fetches the environment;
 * parseRunSettings does all the parsing, so tests can drive it with plain strings.
 */
#include "event-triggerer/settings.h"

#include <stdlib.h>

#include <algorithm>

#include "base/duration.h"

namespace et {
namespace {

// An unset variable comes back as an empty view, so parseRunSettings treats it like an empty
// value.
std::string_view env(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

RunSettings parseRunSettings(std::string_view debug, std::string_view delay) {
  RunSettings s;
  s.debugLogging = debug == "1";
  if (delay.empty()) return s;
  if (const auto parsed = parseDuration(delay)) {
    s.delayCollectingEvents = *parsed;
    s.delaySource = DelaySource::Environment;
  } else {
    // The delay keeps kDefaultDelayNs; only the source records the bad value.
    s.delaySource = DelaySource::InvalidEnvironment;
  }
  return s;
}

RunSettings readRunSettings() {
  return parseRunSettings(env("DEBUG"), env("DELAY_COLLECTING_EVENTS"));
}

bool eventSupported(std::string_view event) {
  return std::ranges::find(kSupportedEvents, event) != kSupportedEvents.end();
}

bool targetTypeSupported(std::string_view target) {
  return std::ranges::find(kSupportedTargets, target) != kSupportedTargets.end();
}

}  // namespace et
