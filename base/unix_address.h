// Unix-domain sockets by their path: the address as connect(2) and bind(2) take it, and the one
// way the system connects a new socket to a path (the system logger, the event service).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace et {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;  // the family, the path and its terminating NUL

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of `path`; false when the path does not fit (ENAMETOOLONG, as the system would
// say). The path is taken as it is: an empty one or one that starts with NUL is not special.
bool unixAddress(std::string_view path, UnixAddress& out);

// The outcome of connectUnix.
struct UnixConnection {
  int fd = -1;                // the socket, open when connected or connecting; -1 otherwise
  int error = 0;              // the error number of the step that failed
  bool socketFailed = false;  // the socket itself could not be made; else the connect failed
  bool inProgress = false;    // the connect goes on (fd open): wait for it to be writable
};

// Makes a Unix-domain socket of `type` (SOCK_STREAM or SOCK_DGRAM), close-on-exec and
// non-blocking, with no local name, and connects it to `path`. A stream listener whose queue of
// pending connections is full refuses at once (EAGAIN). A path too long for an address fails
// the connect with `pathTooLong` as its error number. A connect cut short by a signal goes on,
// as one in progress. On failure nothing is left open.
UnixConnection connectUnix(std::string_view path, int type, int pathTooLong);

}  // namespace et
