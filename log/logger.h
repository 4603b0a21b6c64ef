// The process logger: the one route by which the command's own lines reach people. It starts
// on standard error, each line headed by the local date and time, and after connect() sends
// every line, without that header, to the local system logger instead. One per process, usable
// before main starts; the free functions below are its operations.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "log/syslog_writer.h"

namespace et::logger {

// Writes one line. A text that already ends in a line feed gets no second one.
void print(std::string_view text);

// Writes one line, then ends the process with exit status 1 at once, whether or not the line
// was delivered. Nothing else of the run executes after it.
[[noreturn]] void fatal(std::string_view text);

// Connects to the local system logger under `tag`; on failure nothing changes and nothing is
// said. Called once per run.
void connect(std::string_view tag);

// The system-log tag for a program started as `path`: its base name, "/" separated.
std::string tagFromPath(std::string_view path);

// One logger. The process logger behind the functions above is one of these, writing to the
// process's standard error; tests make their own with another descriptor and clock.
class Logger {
 public:
  // `errorFd` stands for standard error: where lines go, headed, until a connection is made.
  constexpr Logger(int errorFd, Clock clock) : errorFd_(errorFd), clock_(clock) {}
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void print(std::string_view text);
  [[noreturn]] void fatal(std::string_view text);

  // Searches `paths` for the system logger. On success the writer becomes the destination for
  // good (standard error is never written again) and the header is dropped; on failure nothing
  // changes.
  void connect(std::string_view tag, std::span<const std::string_view> paths,
               Dialer dial = dialUnix);

 private:
  const int errorFd_;
  const Clock clock_;
  std::atomic<bool> headers_{true};       // read once at the start of each line
  std::mutex outputLock_;                 // held only over the hand-over of one finished line
  std::unique_ptr<SyslogWriter> writer_;  // the destination once connected; under outputLock_
};

}  // namespace et::logger
