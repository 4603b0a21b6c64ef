// Test stand-ins for the local system logger: datagram and stream sockets bound in a temporary
// directory. They are read without blocking: a send on a Unix-domain socket has reached the
// receiver's queue by the time it returns, so the tests never wait on a clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace et::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/et-log-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    root_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }

 private:
  std::string root_;
};

// A socket of `type` bound to `path` (and listening, for a stream); gone, path and all, when
// destroyed, as a system logger that stops.
class Listener {
 public:
  Listener(int type, std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 8) != 0)) {
      ADD_FAILURE() << "listen on " << path_ << ": " << std::strerror(errno);
    }
  }
  ~Listener() {
    dropConnections();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Every datagram queued so far, one string each.
  std::vector<std::string> datagrams() {
    std::vector<std::string> received;
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) break;
      received.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    return received;
  }

  // Accepts the connections waiting so far; how many there were.
  int accept() {
    int accepted = 0;
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++accepted) {
      connections_.push_back(fd);
    }
    return accepted;
  }

  // Everything queued so far on the accepted connections, in the order they were accepted.
  std::string streamBytes() {
    accept();
    std::string received;
    char buffer[4096];
    for (const int fd : connections_) {
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
      }
    }
    return received;
  }

  // Closes the accepted connections, as a logger that hangs up on its clients.
  void dropConnections() {
    for (const int fd : connections_)
      ::close(fd);
    connections_.clear();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<int> connections_;
};

}  // namespace et::testing
