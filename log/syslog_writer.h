// The system-log writer: the connection to the local system logger and the framing of each
// line on it. It owns the socket search (every path as a datagram socket, then every path as a
// stream socket), the one open connection it finds, and the reconnect after a failed send.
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

namespace et {

// Opens a Unix-domain socket of `type` (SOCK_DGRAM or SOCK_STREAM), close-on-exec, connected
// to `path` with no local name. The descriptor, or -1 with errno set.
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
  // Lines are stamped with the local time of `clock`.
  static Result<std::unique_ptr<SyslogWriter>> open(int priority, std::string_view tag,
                                                    std::span<const std::string_view> paths,
                                                    Dialer dial = dialUnix,
                                                    Clock clock = realClock);
  ~SyslogWriter();
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends `text` as one line (one datagram, or one append to the stream), stamped with the
  // local time and the process id of the moment. After a failed send the connection is closed,
  // searched for again and the line sent once more; a second failure loses it. The number of
  // bytes taken, or the error of the last attempt.
  Result<size_t> write(std::string_view text);

 private:
  SyslogWriter(int priority, std::string_view tag, std::span<const std::string_view> paths,
               Dialer dial, Clock clock);

  Status search();
  Result<size_t> sendOnce(std::string_view text);
  void disconnect();

  const int priority_;
  const std::string tag_;
  const std::span<const std::string_view> paths_;
  const Dialer dial_;
  const Clock clock_;

  std::mutex lock_;  // held over one whole write: send, search and resend
  int fd_ = -1;
  fmt::memory_buffer line_;  // reused, so that a line costs no allocation
};

}  // namespace et
