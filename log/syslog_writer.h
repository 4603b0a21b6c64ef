// The system-log writer: the connection to the local system logger and the framing of each
// line on it. It owns the socket search (every path as a datagram socket, then every path as a
// stream socket, but for the paths that led to nothing as datagram sockets), the one open
// connection it finds, and the reconnect after a failed send.
// Once opened it keeps a connection, or searches again for each line, for as long as it lives.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "fmt/format.h"
#include "log/constants.h"

namespace et {

// Opens a Unix-domain socket of `type` (SOCK_DGRAM or SOCK_STREAM), close-on-exec and
// non-blocking, connected to `path` with no local name. A stream socket whose listener has a
// full queue of pending connections fails at once (EAGAIN) instead of waiting for room. The
// descriptor, or -1 with errno set.
using Dialer = int (*)(int type, std::string_view path);
int dialUnix(int type, std::string_view path);

// Appends one line as the system logger is sent it:
// "<priority>Mmm dd hh:mm:ss tag[pid]: text", then a line feed unless the text ends in one.
// `local` is the local time of sending; the day of the month is padded with a space.
void appendSyslogLine(fmt::memory_buffer& out, int priority, const tm& local, std::string_view tag,
                      pid_t pid, std::string_view text);

class SyslogWriter {
 public:
  // Searches `paths` for a listening system logger and keeps the first connection made. Fails
  // with "Unix syslog delivery error" when no attempt succeeds. `paths` must outlive the writer.
  // Lines are stamped with the local time of `clock`. The writer waits for a logger whose
  // queue is full at most `waitBudgetNs` over all its lines (kSyslogWaitBudgetNs).
  static Result<std::unique_ptr<SyslogWriter>> open(int priority, std::string_view tag,
                                                    std::span<const std::string_view> paths,
                                                    Dialer dial = dialUnix, Clock clock = realClock,
                                                    int64_t waitBudgetNs = kSyslogWaitBudgetNs);
  ~SyslogWriter();
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends `text` as one line (one datagram, or one append to the stream), stamped with the
  // local time and the process id of the moment. After a failed send the connection is closed,
  // searched for again and the line sent once more; a second failure loses it. A logger that
  // does not take the line at once is waited for out of the writer's budget; once that is
  // spent, a failed send is not followed by a search, and every later line is lost at once.
  // The number of bytes taken, or the error of the last attempt.
  Result<size_t> write(std::string_view text);

 private:
  SyslogWriter(int priority, std::string_view tag, std::span<const std::string_view> paths,
               Dialer dial, Clock clock, int64_t waitBudgetNs);

  Status search();
  Result<size_t> sendOnce(std::string_view text);
  // Waits for room on the connection out of the budget; false when there was none in time.
  bool awaitRoom();
  void disconnect();

  const int priority_;
  const std::string tag_;
  const std::span<const std::string_view> paths_;
  const Dialer dial_;
  const Clock clock_;

  std::mutex lock_;  // held over one whole write: send, search and resend
  int fd_ = -1;
  int64_t waitBudgetNs_;     // what is left of the time to wait for room
  fmt::memory_buffer line_;  // reused, so that a line costs no allocation
};

}  // namespace et
