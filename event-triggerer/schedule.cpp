#include "event-triggerer/schedule.h"

#include <cstdint>

#include "base/clock.h"

namespace et {

namespace {

// Elapsed whole seconds from `stored` to the reference time (Ts, Tn), rounded toward zero. The
// nanosecond count is exact and saturates at the 64-bit bounds; the last step goes through
// double precision, as the stored schedule always has.
int64_t elapsedSeconds(int64_t Ts, int64_t Tn, int64_t stored) {
  const int64_t E = saturate((static_cast<__int128>(Ts) - stored) * kNsPerSec + Tn);
  const int64_t q = E / kNsPerSec;
  const int64_t r = E % kNsPerSec;
  return static_cast<int64_t>(static_cast<double>(q) + static_cast<double>(r) / 1e9);
}

}  // namespace

Decision decide(ClockTime clock, int64_t delayNs, int64_t stored, uint32_t period) {
  // T = clock - delay, split into whole seconds rounded down and the nanoseconds within.
  const __int128 T = static_cast<__int128>(clock.sec) * kNsPerSec + clock.nsec - delayNs;
  __int128 sec = T / kNsPerSec;
  __int128 nsec = T % kNsPerSec;
  if (nsec < 0) {
    nsec += kNsPerSec;
    sec -= 1;
  }
  Decision d;
  d.Ts = static_cast<int64_t>(sec);
  d.S = elapsedSeconds(d.Ts, static_cast<int64_t>(nsec), stored);
  d.due = d.S >= static_cast<int64_t>(period);
  if (d.due) {
    // A stored time ends the previous window; the next one starts a second later. A pair
    // never triggered gets one period ending now.
    d.windowStart = stored != 0 ? stored + 1 : d.Ts - static_cast<int64_t>(period);
    d.windowEnd = d.Ts;
  }
  return d;
}

int64_t firstDueSecond(int64_t delayNs, int64_t stored, uint32_t period) {
  // decide() finds a pair due once T = clock - delay is `period` whole seconds past the stored
  // time, counted toward zero: at (stored + period) s, or for period 0 as soon as T is less
  // than a second before the stored time.
  const __int128 T = period == 0 ? (static_cast<__int128>(stored) - 1) * kNsPerSec + 1
                                 : (static_cast<__int128>(stored) + period) * kNsPerSec;
  const __int128 clockNs = T + delayNs;
  __int128 second = clockNs / kNsPerSec;
  if (clockNs % kNsPerSec > 0) ++second;
  // So far from now that no clock reaches it (and decide's own arithmetic would overflow).
  constexpr __int128 kReach = int64_t{1} << 62;
  if (second > kReach || second < -kReach) return saturate(second);
  // decide() takes its last step in double precision, which finds a long period due up to a
  // few hundred nanoseconds early; its own answer is the one that counts.
  auto s = static_cast<int64_t>(second);
  while (decide({s - 1, 0}, delayNs, stored, period).due)
    --s;
  while (!decide({s, 0}, delayNs, stored, period).due)
    ++s;
  return s;
}

}  // namespace et
