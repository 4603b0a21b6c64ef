#include "log/local_time.h"

namespace et {

tm localTime(time_t seconds) {
  // localtime_r need not read the zone itself; reading it once keeps every line cheap.
  static const bool zoneRead = (::tzset(), true);
  (void)zoneRead;
  tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace et
