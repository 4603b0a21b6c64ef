// Local civil time for the timestamps of log lines: the one place that reads the time-zone
// configuration, once per process, and the only use the command makes of the local zone.
#pragma once

#include <time.h>

namespace et {

// The broken-down local time of `seconds`. The zone is read from the platform's usual
// configuration (TZ, else /etc/localtime) on the first call and kept for the process.
tm localTime(time_t seconds);

}  // namespace et
