// Test helpers for delivery: a temporary directory, a listening Unix socket in it, and the
// reading of everything one accepted connection carries.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace et::testing_sockets {

// A directory under /tmp, short enough for socket paths, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/et-delivery-XXXXXX";
    if (mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A socket of `type` bound at `path`; listening with `backlog` when it is a stream socket and
// `backlog` is not negative. -1 on failure, which the test reports.
inline int bindSocket(const std::string& path, int type, int backlog) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && backlog >= 0 && listen(fd, backlog) != 0)) {
    ADD_FAILURE() << "listener at " << path << ": " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Accepts one pending connection, or gives -1 at once when none is waiting.
inline int acceptPending(int listener) {
  pollfd pending{.fd = listener, .events = POLLIN, .revents = 0};
  if (poll(&pending, 1, 0) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Everything the connection carries until the sender closes it.
inline std::string readToEnd(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ADD_FAILURE() << "read: " << std::strerror(errno);
      return data;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

// The lowest free descriptor number: unchanged across a call that closes what it opens.
inline int lowestFreeFd() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

}  // namespace et::testing_sockets
