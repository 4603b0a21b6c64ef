/*
 * Reads CLOCK_REALTIME as seconds plus nanoseconds, and CLOCK_MONOTONIC as a single nanosecond
 * count.
 */
#include "base/clock.h"

#include <time.h>

namespace et {

ClockTime realClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, now.tv_nsec};
}

int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNsPerSec + now.tv_nsec;
}

}  // namespace et
