/*
 * Builds the sockaddr_un for a path and connects a close-on-exec, non-blocking Unix socket to it;
 * connectUnix closes the socket on each path that fails.
 */
#include "base/unix_address.h"

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/system_text.h"

namespace et {

Result<UnixAddress> unixAddress(std::string_view path) {
  UnixAddress out;
  out.address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating NUL, which the zeroed address already holds after the
  // copy.
  if (path.size() >= sizeof out.address.sun_path) {
    return fail(systemError("unix address " + std::string(path), ENAMETOOLONG));
  }
  std::memcpy(out.address.sun_path, path.data(), path.size());
  // The length counts the family field, the path and its NUL.
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

Result<UnixSocket> connectUnix(std::string_view path, int type, int pathTooLong) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(systemError("socket", errno));
  const Result<UnixAddress> address = unixAddress(path);
  if (!address) {
    ::close(fd);
    // The address error is dropped for one with the caller's pathTooLong number.
    return fail(systemError("connect", pathTooLong));
  }
  if (::connect(fd, address->get(), address->length) == 0) return UnixSocket{.fd = fd};
  // A non-blocking connect that has not finished is handed back for the caller to wait on.
  if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
    return UnixSocket{.fd = fd, .inProgress = true};
  }
  const int err = errno;
  ::close(fd);
  return fail(systemError("connect", err));
}

}  // namespace et
