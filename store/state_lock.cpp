#include "store/state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/duration.h"
#include "base/regular_file.h"
#include "base/retry.h"
#include "base/system_text.h"
#include "store/lock_holders.h"

namespace et {
namespace {

// How a wait for a lock ended, when it did not fail.
enum class Wait { Taken, NotWorthIt };

// Tries to take the lock on `fd` (the file at `path`) until it is taken or the time up to
// `deadline` has passed, as long as `worthWaiting()` says so of its holders each time it is found
// taken. flock(2) cannot wait with a limit, so the wait is a series of tries, a few milliseconds
// apart at first and a fifth of a second at most, which is how late a waiting run starts after
// the lock is free. `timeoutNs` is the whole wait that the text of a timeout names.
template <typename WorthWaiting>
Result<Wait> waitForLock(int fd, const std::string& path, int64_t deadline, int64_t timeoutNs,
                         WorthWaiting&& worthWaiting) {
  int64_t pauseNs = 5'000'000;
  bool passedBy = false;  // the holders were not worth waiting for at the try before
  for (;;) {
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return Wait::Taken;
    if (errno != EWOULDBLOCK) return fail(systemError("flock " + path, errno));
    if (!worthWaiting()) {
      // Tried once more at once, and its holders looked at again: the one seen may have let go
      // in the meantime, and another that may be worth waiting for taken it.
      if (passedBy) return Wait::NotWorthIt;
      passedBy = true;
      continue;
    }
    passedBy = false;
    const int64_t left = deadline - monotonicNs();
    if (left <= 0) {
      return fail("another run holds the lock on " + path + "; gave up after " +
                  formatNanoseconds(timeoutNs));
    }
    const int64_t pause = std::min(pauseNs, left);
    const timespec wait{.tv_sec = pause / kNsPerSec, .tv_nsec = pause % kNsPerSec};
    ::nanosleep(&wait, nullptr);
    pauseNs = std::min<int64_t>(pauseNs * 2, 200'000'000);
  }
}

// Why the lock file at `path`, whose status is `st`, must not be used; nothing when it may be.
// A file that others can open could be held by them; one of another user could be opened by
// that user, whatever its mode says now.
std::optional<Error> refusal(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Error("open " + path + ": not a regular file (a folder)");
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file");
  const std::string notUsed = "open " + path + ": lock file not used: ";
  if (st.st_uid != ::geteuid()) {
    return Error(notUsed + "it belongs to user " + std::to_string(st.st_uid));
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error(notUsed + "others than its owner may open it (mode " + mode + ")");
  }
  return std::nullopt;
}

// A folder that refuses a new file: read-only, immutable, or one this process may not write.
bool refusesNewFile(int errnum) {
  return errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

// The lock file at `path` opened for its lock, made when it is missing; -1 when it is missing and
// the folder refuses to make it. Its status as opened goes to `st`.
Result<int> openLockFile(const std::string& path, struct stat& st) {
  for (int attempt = 1;; ++attempt) {
    Result<int> fd = openRegularFile(path, O_RDONLY | O_NOFOLLOW, 0, &st);
    if (!fd && fd.error().errnum() == ENOENT) {
      fd = openRegularFile(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &st);
      // Made by another run since the first open, and opened as that run's; a third time would
      // be a file made and removed again and again.
      if (!fd && fd.error().errnum() == EEXIST && attempt < 3) continue;
      if (!fd && refusesNewFile(fd.error().errnum())) return -1;
    }
    if (!fd) return fail(fd.error());
    if (std::optional<Error> refused = refusal(path, st)) {
      ::close(*fd);
      return fail(*refused);
    }
    return fd;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file's lock, taken before `deadline`: its descriptor, or -1 when the folder refuses
// to make the file. A lock taken on a file that is no longer the one at `path` (removed, and
// another made in its place, while this run waited) is let go and taken on that one, since the
// next run takes it there.
Result<int> lockFile(const std::string& path, int64_t deadline, int64_t timeoutNs) {
  for (;;) {
    struct stat st;
    const Result<int> fd = openLockFile(path, st);
    if (!fd || *fd < 0) return fd;
    Result<Wait> waited = waitForLock(*fd, path, deadline, timeoutNs, [] { return true; });
    if (!waited) {
      ::close(*fd);
      return fail(waited.error());
    }
    struct stat now;
    const int looked = ::lstat(path.c_str(), &now);
    if (looked == 0 && sameFile(now, st)) return fd;
    const int err = looked == 0 ? 0 : errno;
    ::close(*fd);
    if (err != 0 && err != ENOENT) return fail(systemError("stat " + path, err));
  }
}

}  // namespace

Result<StateLock> lockState(const StateLockPlace& place, int64_t timeoutNs) {
  const std::string dir(place.dir);
  // Both descriptors stay open, and with them the locks, until the process ends; O_CLOEXEC
  // keeps them out of any child.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    const Error error = systemError("open " + dir, errno);
    const int err = error.errnum();
    if (err == ENOENT || err == ENOTDIR || err == EACCES)
      return StateLock{.notTaken = error, .dir = dir};
    return fail(error);
  }
  const int64_t deadline = monotonicNs() + timeoutNs;
  const Result<int> file = lockFile(std::string(place.file), deadline, timeoutNs);
  if (!file) {
    ::close(folder);
    return fail(file.error());
  }
  // With the lock file held, the folder's lock keeps out only runs of the releases that took
  // that lock alone: it is waited for while one of them may hold it.
  const auto heldByARun = [&] {
    if (*file < 0) return true;
    struct stat st;
    if (::fstat(folder, &st) != 0) return true;
    return flockHoldersOf(place.proc, st.st_ino, ::geteuid(), ::getpid()) !=
           LockHolders::OtherUsers;
  };
  const Result<Wait> waited = waitForLock(folder, dir, deadline, timeoutNs, heldByARun);
  if (!waited) {
    ::close(folder);
    if (*file >= 0) ::close(*file);
    return fail(waited.error());
  }
  return StateLock{.notTaken = std::nullopt, .dir = dir, .folder = folder, .file = *file};
}

}  // namespace et
