#include "store/state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/duration.h"
#include "base/retry.h"
#include "base/system_text.h"

namespace et {

Result<StateLock> lockStateDir(std::string_view dirView, int64_t timeoutNs) {
  const std::string dir(dirView);
  // The descriptor stays open, and with it the lock, until the process ends; O_CLOEXEC keeps it
  // out of any child.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const Error error = systemError("open " + dir, errno);
    const int err = error.errnum();
    if (err == ENOENT || err == ENOTDIR || err == EACCES)
      return StateLock{.notTaken = error, .dir = dir, .fd = -1};
    return fail(error);
  }
  // flock(2) cannot wait with a limit, so the wait is a series of tries, a few milliseconds
  // apart at first and a fifth of a second at most, which is how late a waiting run starts
  // after the lock is free.
  const int64_t deadline = monotonicNs() + timeoutNs;
  int64_t pauseNs = 5'000'000;
  for (;;) {
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return StateLock{.notTaken = std::nullopt, .dir = dir, .fd = fd};
    }
    if (errno != EWOULDBLOCK) {
      const Error error = systemError("flock " + dir, errno);
      ::close(fd);
      return fail(error);
    }
    const int64_t left = deadline - monotonicNs();
    if (left <= 0) {
      ::close(fd);
      return fail("another run holds the lock on " + dir + "; gave up after " +
                  formatNanoseconds(timeoutNs));
    }
    const int64_t pause = std::min(pauseNs, left);
    const timespec wait{.tv_sec = pause / kNsPerSec, .tv_nsec = pause % kNsPerSec};
    ::nanosleep(&wait, nullptr);
    pauseNs = std::min<int64_t>(pauseNs * 2, 200'000'000);
  }
}

}  // namespace et
