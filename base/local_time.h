// Local civil time: the one place that reads the time-zone configuration, once per process. The
// logger's line headers and the status program's dates both come from here.
#pragma once

#include <time.h>

#include <optional>

namespace et {

// The broken-down local time of `seconds`. The zone is read from the platform's usual
// configuration (TZ, else /etc/localtime) on the first call and kept for the process.
tm localTime(time_t seconds);

// The same, or nothing for a time whose year the broken-down form cannot hold.
std::optional<tm> localTimeIfRepresentable(time_t seconds);

}  // namespace et
