#include "testing/event_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "testing/sockets.h"

namespace et::test {

EventSink::EventSink(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  ::unlink(path_.c_str());
  // With backlog 0, connections that are not accepted wait in the kernel's queue until
  // drainPending takes them.
  listenFd_ = bindUnixSocket(path_, SOCK_STREAM, mode == Mode::NoAccept ? 0 : 64);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  if (mode_ != Mode::NoAccept) thread_ = std::thread([this] { serve(); });
}

EventSink::~EventSink() {
  (void)!::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : held_)
    ::close(fd);
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::unlink(path_.c_str());
}

void EventSink::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply tried again.
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop byte wins over a connection that is pending at the same time.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    switch (mode_) {
      case Mode::Read: {
        std::string data = readToEnd(fd);
        ::close(fd);
        const std::lock_guard lock(mutex_);
        raw_.push_back(std::move(data));
        break;
      }
      case Mode::NeverRead:
        // held_ is touched only here and in the destructor after the join, so it takes no lock.
        held_.push_back(fd);
        break;
      case Mode::Close:
      case Mode::NoAccept:
        ::close(fd);
        break;
    }
  }
}

std::vector<Frame> EventSink::frames(size_t atLeast, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      // Every call decodes all data stored since the start. On a timeout it returns fewer frames
      // than atLeast, so callers check the count.
      if (raw_.size() >= atLeast || std::chrono::steady_clock::now() > deadline) {
        std::vector<Frame> out;
        for (const auto& r : raw_)
          out.push_back(decodeFrame(r));
        return out;
      }
    }
    ::usleep(1000);
  }
}

std::vector<Frame> EventSink::drainPending() {
  std::vector<Frame> out;
  ::fcntl(listenFd_, F_SETFL, O_NONBLOCK);
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    out.push_back(decodeFrame(readToEnd(fd)));
    ::close(fd);
  }
  return out;
}

}  // namespace et::test
