// Waiting on descriptors until a deadline on the monotonic clock (monotonicNs), in this one
// place: poll(2) takes its time limit in whole milliseconds, in an int, and a signal cuts the
// wait short.
#pragma once

#include <poll.h>

#include <cstdint>

namespace et {

// poll(2)'s timeout for a wait of `leftNs`: rounded up to whole milliseconds, so that the wait
// never ends before the deadline and a last fraction of a millisecond is waited for rather
// than spun away; at most INT_MAX (about 24 days); 0 when nothing is left.
int pollTimeoutMs(int64_t leftNs);

// poll(2) of `fds` until one is ready or the monotonic clock reaches `deadlineNs`, going on with
// what is left after a signal and after a timeout clamped short of the deadline. poll's own
// result: the number of descriptors ready, 0 once the deadline has passed (at once, without
// polling, when it already has), or -1 with errno set by a poll that failed.
// Raw (an int and errno, not a Result) because the crash handler waits with it and may not
// allocate.
int pollUntil(pollfd* fds, nfds_t count, int64_t deadlineNs);

}  // namespace et
