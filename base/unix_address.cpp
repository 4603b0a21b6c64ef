#include "base/unix_address.h"

#include <stddef.h>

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

}  // namespace et
