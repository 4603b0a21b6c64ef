// The clocks: the real-time clock, as a value that modules take as a parameter (a Clock) so that
// tests can pass a fixed one, and the monotonic clock that bounds waits. (The crash hooks read
// the real-time clock with clock_gettime(2) themselves, which a signal handler may call.)
#pragma once

#include <cstdint>

namespace et {

inline constexpr int64_t kNsPerSec = 1'000'000'000;

// A point on the real-time clock.
struct ClockTime {
  int64_t sec = 0;   // Unix seconds
  int64_t nsec = 0;  // 0 <= nsec < 1e9
  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// A source of real time. A plain function, so that a holder can be constant-initialised.
using Clock = ClockTime (*)();

// CLOCK_REALTIME, with nanoseconds.
ClockTime realClock();

// CLOCK_MONOTONIC in nanoseconds: for deadlines, never for times that people read.
int64_t monotonicNs();

}  // namespace et
