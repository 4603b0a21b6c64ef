#include "event-triggerer/settings.h"

#include "event-triggerer/constants.h"

namespace et {

bool debugLogging = false;
int64_t delayCollectingEvents = kDefaultDelayNs;

bool eventSupported(std::string_view event) {
  return event == "SCRIPT_BLOCKED" || event == "REALTIME_MALWARE_FOUND";
}

bool targetTypeSupported(std::string_view target) {
  return target == "ADMIN" || target == "SCRIPT";
}

}  // namespace et
