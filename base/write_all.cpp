#include "base/write_all.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/retry.h"
#include "base/system_text.h"

namespace et {
namespace {

Error writeError(int errnum) {
  return systemError("write", errnum);
}

template <typename Write>
Status writeWhole(int fd, std::string_view data, Write write) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return write(fd, data.data(), data.size()); });
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(writeError(errno));
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    if (retryOnInterrupt([&] { return ::poll(&waiting, 1, -1); }) < 0) {
      return fail(writeError(errno));
    }
  }
  return {};
}

}  // namespace

Status writeAll(int fd, std::string_view data) {
  return writeWhole(fd, data, ::write);
}

Status pwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
    if (n < 0) return fail(writeError(errno));
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status sendAll(int fd, std::string_view data) {
  return writeWhole(fd, data, [](int to, const void* bytes, size_t size) {
    return ::send(to, bytes, size, MSG_NOSIGNAL);
  });
}

}  // namespace et
