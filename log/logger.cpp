#include "log/logger.h"

#include <unistd.h>

#include <iterator>
#include <string>

#include "base/local_time.h"
#include "fmt/format.h"
#include "log/constants.h"

namespace et::logger {

namespace {

// The process logger is constant-initialised, so lines written by constructors of other
// globals find it ready, and it is never destroyed: the system-log connection stays open
// until the process ends, and no exit path tears it down under a late line.
union ProcessLogger {
  constexpr ProcessLogger() : logger(STDERR_FILENO, realClock) {}
  ~ProcessLogger() {}
  Logger logger;
};
constinit ProcessLogger process;

}  // namespace

Logger::~Logger() = default;

void Logger::print(std::string_view text) {
  // The line is finished before the lock is taken; short lines need no allocation.
  fmt::memory_buffer line;
  if (headers_.load(std::memory_order_acquire)) {
    const tm local = localTime(clock_().sec);
    fmt::format_to(std::back_inserter(line), "{:04}/{:02}/{:02} {:02}:{:02}:{:02} ",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
  }
  line.append(text);
  if (line.size() == 0 || line[line.size() - 1] != '\n') line.push_back('\n');

  // Neither destination is told twice: a lost line stays lost, and the writer retries itself.
  std::lock_guard hold(outputLock_);
  if (writer_ != nullptr) {
    (void)writer_->write(std::string_view(line.data(), line.size()));
  } else {
    (void)!::write(errorFd_, line.data(), line.size());
  }
}

void Logger::fatal(std::string_view text) {
  print(text);
  // No exit handlers, no destructors, no crash hook: a fatal error is not a crash.
  ::_exit(1);
}

void Logger::connect(std::string_view tag, std::span<const std::string_view> paths, Dialer dial) {
  Result<std::unique_ptr<SyslogWriter>> writer =
      SyslogWriter::open(kSyslogPriority, tag, paths, dial, clock_);
  if (!writer) return;  // no system logger: standard error it stays, and that is not news
  {
    std::lock_guard hold(outputLock_);
    writer_ = std::move(*writer);
  }
  headers_.store(false, std::memory_order_release);
}

void print(std::string_view text) {
  process.logger.print(text);
}

void fatal(std::string_view text) {
  process.logger.fatal(text);
}

void connect(std::string_view tag) {
  process.logger.connect(tag, kSyslogPaths);
}

std::string tagFromPath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace et::logger
