/*
 * Writes a whole buffer to a descriptor. writeAll and sendAll share one loop that retries after a
 * signal, drops what each call took, and on a full non-blocking buffer waits for room until a
 * deadline; pwriteAll keeps its own offset and never waits.
 */
#include "base/write_all.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "base/deadline_poll.h"
#include "base/retry.h"
#include "base/system_text.h"

namespace et {
namespace {

Error writeError(int errnum) {
  return systemError("write", errnum);
}

// The largest time stands for no deadline, so the wait in writeAll has no end.
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

template <typename Write>
Status writeWhole(int fd, std::string_view data, Write write, int64_t deadlineNs) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return write(fd, data.data(), data.size()); });
    if (n >= 0) {
      // A short write drops only what was taken and loops for the rest.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(writeError(errno));
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    // pollUntil returns below zero on failure, zero when the deadline passes, and above zero when
    // there is room.
    const int ready = pollUntil(&waiting, 1, deadlineNs);
    if (ready < 0) return fail(writeError(errno));
    if (ready == 0) return fail(Error("i/o timeout", ETIMEDOUT));
  }
  return {};
}

}  // namespace

Status writeAll(int fd, std::string_view data) {
  return writeWhole(fd, data, ::write, kNoDeadline);
}

Status pwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
    // No wait here: any error but an interruption ends it.
    if (n < 0) return fail(writeError(errno));
    data.remove_prefix(static_cast<size_t>(n));
    // The offset moves with the data, so a short pwrite goes on where it stopped.
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status sendAll(int fd, std::string_view data, int64_t deadlineNs) {
  return writeWhole(
      fd, data,
      [](int to, const void* bytes, size_t size) { return ::send(to, bytes, size, MSG_NOSIGNAL); },
      deadlineNs);
}

}  // namespace et
