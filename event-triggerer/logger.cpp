/*
 * Writes log lines to standard error, each headed by the local date and time, and turns a program
 * path into a log tag.
 */
#include "event-triggerer/logger.h"

#include <time.h>
#include <unistd.h>

#include <string>

#include "fmt/format.h"

namespace et::logger {

// Until the system-log writer exists every line goes to standard error with its header.
void print(std::string_view text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec);
  line.append(text);
  // The header makes line non-empty, so back() always has a byte to read.
  if (line.back() != '\n') line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// _exit skips atexit handlers and stdio flushing; the line has already gone out by a direct write.
void fatal(std::string_view text) {
  print(text);
  ::_exit(1);
}

void connect(std::string_view) {}

std::string tagFromPath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace et::logger
