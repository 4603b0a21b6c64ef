#include "base/unix_address.h"

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

#include <cstring>

namespace et {

bool unixAddress(std::string_view path, UnixAddress& out) {
  out = UnixAddress{};
  out.address.sun_family = AF_UNIX;
  if (path.size() >= sizeof out.address.sun_path) return false;
  std::memcpy(out.address.sun_path, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

UnixConnection connectUnix(std::string_view path, int type, int pathTooLong) {
  UnixConnection c;
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    c.error = errno;
    c.socketFailed = true;
    return c;
  }
  UnixAddress address;
  if (!unixAddress(path, address)) {
    ::close(fd);
    c.error = pathTooLong;
    return c;
  }
  if (::connect(fd, address.get(), address.length) == 0) {
    c.fd = fd;
    return c;
  }
  if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
    c.fd = fd;
    c.inProgress = true;
    return c;
  }
  c.error = errno;
  ::close(fd);
  return c;
}

}  // namespace et
