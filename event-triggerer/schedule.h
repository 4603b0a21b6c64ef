// The trigger schedule as pure arithmetic: from the clock, the delay, a pair's stored time and
// its period, whether the pair is due and which window of seconds its trigger covers, and from
// which second of the clock on it is due.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace et {

// A count (of seconds, of nanoseconds) held within int64: the bound it passes, for one beyond.
inline int64_t saturate(__int128 value) {
  constexpr __int128 kMax = INT64_MAX, kMin = INT64_MIN;
  return static_cast<int64_t>(value > kMax ? kMax : value < kMin ? kMin : value);
}

struct Decision {
  int64_t Ts = 0;  // reference time T in whole Unix seconds, rounded down
  int64_t S = 0;   // whole seconds elapsed from the stored time to T, rounded toward zero
  bool due = false;
  int64_t windowStart = 0;  // meaningful only when due
  int64_t windowEnd = 0;
};

// `stored` is the pair's last trigger time, 0 for never; T is `clock` minus `delayNs`.
Decision decide(ClockTime clock, int64_t delayNs, int64_t stored, uint32_t period);

// The first whole second of the clock at which decide() finds a pair with the stored time
// `stored` and `period` due, with the reference time `delayNs` behind the clock; the int64
// bounds when that second lies beyond them.
int64_t firstDueSecond(int64_t delayNs, int64_t stored, uint32_t period);

}  // namespace et
