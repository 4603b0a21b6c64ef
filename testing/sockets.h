// Test support: the far ends of the system's sockets. Unix sockets bound in a test's folder,
// reading what one connection carries, and a stand-in for the system logger that is read
// without blocking: a send on a Unix-domain socket has reached the receiver's queue by the time
// it returns, so tests never wait on a clock. Set-up failures throw.
#pragma once

#include <string>
#include <vector>

namespace et::test {

// A Unix socket of `type` (SOCK_STREAM or SOCK_DGRAM, with SOCK_NONBLOCK or not), close-on-exec,
// bound at `path`; a stream socket listens with `backlog` unless it is negative. The caller
// owns the descriptor.
int bindUnixSocket(const std::string& path, int type, int backlog = -1);

// Accepts one pending connection, or gives -1 at once when none is waiting.
int acceptPending(int listener);

// Everything `fd` carries until the sender closes it (or a read fails: what came before it).
// Never throws, so a thread that serves a test may call it.
std::string readToEnd(int fd);

// The lowest free descriptor number: unchanged across a call that closes all it opens.
int lowestFreeFd();

// A stand-in for the system logger: a socket of `type` bound at `path` (and listening, for a
// stream), read without blocking. Gone, path and all, when destroyed, as a logger that stops.
class Listener {
 public:
  Listener(int type, std::string path);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Every datagram queued so far, one string each.
  std::vector<std::string> datagrams();

  // Accepts the connections waiting so far; how many there were.
  int accept();

  // Everything queued so far on the accepted connections, in the order they were accepted.
  std::string streamBytes();

  // Closes the accepted connections, as a logger that hangs up on its clients.
  void dropConnections();

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<int> connections_;
};

}  // namespace et::test
