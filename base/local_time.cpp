#include "base/local_time.h"

#include <optional>

namespace et {

std::optional<tm> localTimeIfRepresentable(time_t seconds) {
  // localtime_r need not read the zone itself; reading it once keeps every line cheap.
  static const bool zoneRead = (::tzset(), true);
  (void)zoneRead;
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local;
}

tm localTime(time_t seconds) {
  return localTimeIfRepresentable(seconds).value_or(tm{});
}

}  // namespace et
