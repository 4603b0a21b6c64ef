#include "store/state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/duration.h"
#include "base/retry.h"

namespace et {

Status lockStateDir(std::string_view dir, int64_t timeoutNs) {
  // The descriptor stays open, and with it the lock, until the process ends; O_CLOEXEC keeps it
  // out of any child.
  const int fd = ::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // flock(2) cannot wait with a limit, so the wait is a series of tries, a few milliseconds
  // apart at first and a fifth of a second at most, which is how late a waiting run starts
  // after the lock is free.
  const int64_t deadline = monotonicNs() + timeoutNs;
  int64_t pauseNs = 5'000'000;
  for (;;) {
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return {};
    if (errno != EWOULDBLOCK) return {};
    const int64_t left = deadline - monotonicNs();
    if (left <= 0) {
      return fail("another run holds the lock on " + std::string(dir) + "; gave up after " +
                  formatNanoseconds(timeoutNs));
    }
    const int64_t pause = std::min(pauseNs, left);
    const timespec wait{.tv_sec = pause / kNsPerSec, .tv_nsec = pause % kNsPerSec};
    ::nanosleep(&wait, nullptr);
    pauseNs = std::min<int64_t>(pauseNs * 2, 200'000'000);
  }
}

}  // namespace et
