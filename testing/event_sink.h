// Test support: a stand-in for the event service. It listens on a Unix stream socket (the
// sandbox's socketPath(), which the command sees at its fixed path), serves each connection
// the way a test asks (read it, hold it unread, hang up, or never accept) on a thread of its
// own, and gives back what it received as frames (testing/frame.h). It owns the socket and its
// path, the thread and the connections it holds; all are gone when it is destroyed. Set-up
// failures throw.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/frame.h"
#include "testing/run_ahead.h"

namespace et::test {

class EventSink {
 public:
  enum class Mode {
    Read,       // accept and read each connection to its end
    NeverRead,  // accept, never read, keep the connection open
    Close,      // accept and close at once, before anything is read
    NoAccept,   // listen with backlog 0 and never accept
  };
  explicit EventSink(std::string path, Mode mode = Mode::Read);
  ~EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Frames received so far; waits up to `waitMs` for at least `atLeast` of them.
  std::vector<Frame> frames(size_t atLeast = 0, int waitMs = 2000);
  // For Mode::NoAccept: accepts what is pending now and reads it.
  std::vector<Frame> drainPending();
  // The serving thread answers a program running on `cpu` before it goes on (runAheadOn).
  bool runAhead(int cpu) { return runAheadOn(thread_, cpu); }

 private:
  void serve();
  std::string path_;
  Mode mode_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> raw_;
  std::vector<int> held_;
};

}  // namespace et::test
