#include "event-triggerer/verdict.h"

#include "event-triggerer/settings.h"

namespace et {

Skip skipOf(std::string_view event, std::string_view target, const targetRule& rule) {
  if (!eventSupported(event)) return Skip::UnsupportedEvent;
  if (!targetTypeSupported(target)) return Skip::UnsupportedTarget;
  // Absent and null both leave the pair enabled; only false turns it off.
  if (rule.Enabled.has_value() && !*rule.Enabled) return Skip::Disabled;
  return Skip::None;
}

int64_t storedTime(const targetTimes* times, std::string_view target) {
  if (times == nullptr) return 0;
  const auto time = times->find(target);
  return time == times->end() ? 0 : time->second;
}

}  // namespace et
