#include "event-triggerer/settings.h"

#include <stdlib.h>

#include "event-triggerer/constants.h"
#include "event-triggerer/duration.h"

namespace et {

bool debugLogging = false;
int64_t delayCollectingEvents = kDefaultDelayNs;

namespace {

std::string_view env(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

EnvironmentSettings parseEnvironmentSettings(std::string_view debug, std::string_view delay) {
  EnvironmentSettings s;
  s.debug = debug == "1";
  s.delayNs = kDefaultDelayNs;
  if (delay.empty()) return s;
  if (const auto parsed = parseDuration(delay)) {
    s.delayNs = *parsed;
    s.delayFromEnv = true;
  } else {
    s.delayInvalid = true;
  }
  return s;
}

EnvironmentSettings readEnvironmentSettings() {
  return parseEnvironmentSettings(env("DEBUG"), env("DELAY_COLLECTING_EVENTS"));
}

bool eventSupported(std::string_view event) {
  return event == "SCRIPT_BLOCKED" || event == "REALTIME_MALWARE_FOUND";
}

bool targetTypeSupported(std::string_view target) {
  return target == "ADMIN" || target == "SCRIPT";
}

}  // namespace et
