// The address of a Unix-domain socket by its path, as connect(2) and bind(2) take it.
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

}  // namespace et
