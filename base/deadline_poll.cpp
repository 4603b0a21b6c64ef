/*
 * Converts a nanosecond budget into poll(2)'s millisecond timeout and repeats poll until a
 * descriptor is ready or the deadline passes.
 */
#include "base/deadline_poll.h"

#include <errno.h>

#include <climits>

#include "base/clock.h"

namespace et {

int pollTimeoutMs(int64_t leftNs) {
  if (leftNs <= 0) return 0;
  constexpr int64_t kNsPerMs = 1'000'000;
  // Divided before rounding, so that the largest waits do not overflow.
  const int64_t ms = leftNs / kNsPerMs + (leftNs % kNsPerMs != 0 ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int pollUntil(pollfd* fds, nfds_t count, int64_t deadlineNs) {
  for (;;) {
    // The time left is worked out again each round, so a wait cut short resumes with only what
    // remains.
    const int64_t left = deadlineNs - monotonicNs();
    if (left <= 0) return 0;
    const int ready = ::poll(fds, count, pollTimeoutMs(left));
    if (ready > 0) return ready;
    // EINTR and a timeout both loop back; only other errors return.
    if (ready < 0 && errno != EINTR) return -1;
  }
}

}  // namespace et
