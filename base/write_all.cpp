#include "base/write_all.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/retry.h"

namespace et {
namespace {

template <typename Write>
int writeWhole(int fd, std::string_view data, Write write) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return write(fd, data.data(), data.size()); });
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    if (retryOnInterrupt([&] { return ::poll(&waiting, 1, -1); }) < 0) return errno;
  }
  return 0;
}

}  // namespace

int writeAll(int fd, std::string_view data) {
  return writeWhole(fd, data, ::write);
}

int pwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int sendAll(int fd, std::string_view data) {
  return writeWhole(fd, data, [](int to, const void* bytes, size_t size) {
    return ::send(to, bytes, size, MSG_NOSIGNAL);
  });
}

}  // namespace et
