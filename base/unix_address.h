// Unix-domain sockets by their path: the address as connect(2) and bind(2) take it, and the one
// way the system connects a new socket to a path (the system logger, the event service).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "base/error.h"

namespace et {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;  // the family, the path and its terminating NUL

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of `path`, or "unix address <path>: file name too long" (ENAMETOOLONG) when the
// path does not fit. The path is taken as it is: an empty one or one that starts with NUL is
// not special.
Result<UnixAddress> unixAddress(std::string_view path);

// A socket that connectUnix made.
struct UnixSocket {
  int fd = -1;              // owned by the caller
  bool inProgress = false;  // the connect goes on: wait for the socket to be writable
};

// Makes a Unix-domain socket of `type` (SOCK_STREAM or SOCK_DGRAM), close-on-exec and
// non-blocking, with no local name, and connects it to `path`. A stream listener whose queue of
// pending connections is full refuses at once (EAGAIN). A connect cut short by a signal goes
// on, as one in progress. Fails with "socket: <system text>" when the socket cannot be made and
// "connect: <system text>" when the connect fails, carrying the error number; a path too long
// for an address fails the connect with `pathTooLong` as its error number. On failure nothing
// is left open.
Result<UnixSocket> connectUnix(std::string_view path, int type, int pathTooLong);

}  // namespace et
