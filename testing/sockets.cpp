/*
 * Makes Unix-domain sockets for tests and drains them without blocking. bindUnixSocket resolves
 * the path, opens a close-on-exec socket, binds it and, only for a stream type with a non-negative
 * backlog, listens. Listener wraps one such socket, made non-blocking with a backlog of 8, and
 * keeps every accepted descriptor in connections_ until dropConnections or the destructor closes
 * them; the destructor then closes the socket and unlinks its path.
 */
#include "testing/sockets.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/system_text.h"
#include "base/unix_address.h"

namespace et::test {

int bindUnixSocket(const std::string& path, int type, int backlog) {
  const Result<UnixAddress> address = unixAddress(path);
  if (!address) throw std::runtime_error(address.error().text());
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(systemError("socket for " + path, errno).text());
  // The mask keeps only the socket kind, so flags such as SOCK_NONBLOCK combined into type still
  // count as a stream.
  const bool stream = (type & (SOCK_STREAM | SOCK_DGRAM | SOCK_SEQPACKET)) == SOCK_STREAM;
  if (::bind(fd, address->get(), address->length) != 0 ||
      (stream && backlog >= 0 && ::listen(fd, backlog) != 0)) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(systemError("listen on " + path, err).text());
  }
  return fd;
}

int acceptPending(int listener) {
  pollfd pending{.fd = listener, .events = POLLIN, .revents = 0};
  // A zero timeout makes poll answer at once; zero ready descriptors or an error both give -1.
  if (::poll(&pending, 1, 0) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string readToEnd(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of input; any other error ends the read with what came before.
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

int lowestFreeFd() {
  // dup takes the lowest free number, and closing it leaves the table as it was.
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

Listener::Listener(int type, std::string path)
    : path_(std::move(path)), fd_(bindUnixSocket(path_, type | SOCK_NONBLOCK, 8)) {}

Listener::~Listener() {
  dropConnections();
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> Listener::datagrams() {
  std::vector<std::string> received;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // With MSG_DONTWAIT an empty queue fails at once, ending the loop.
    if (n < 0) break;
    received.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  return received;
}

int Listener::accept() {
  int accepted = 0;
  // fd_ is non-blocking, so accept4 fails as soon as no connection waits.
  for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++accepted) {
    connections_.push_back(fd);
  }
  return accepted;
}

std::string Listener::streamBytes() {
  // Accepting first lets connections still waiting be read too.
  accept();
  std::string received;
  char buffer[4096];
  for (const int fd : connections_) {
    // Stops at zero (peer closed) or failure (nothing queued now).
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  return received;
}

void Listener::dropConnections() {
  for (const int fd : connections_)
    ::close(fd);
  connections_.clear();
}

}  // namespace et::test
