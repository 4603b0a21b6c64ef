#include "store/lock_holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "base/retry.h"

namespace et {
namespace {

// The whole of a file of /proc, which states no size of its own; nothing when it cannot be read.
std::optional<std::string> readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The next word of `line` (words are separated by spaces and tabs), taken off its front.
std::string_view nextWord(std::string_view& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = std::min(line.find_first_of(" \t"), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

template <typename T>
std::optional<T> numberOf(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the process `pid` runs as `uid`, by its real and effective IDs (the "Uid:" line of its
// status: real, effective, saved, file system). A reader that starts a set-user-ID program
// keeps its own real ID, so it cannot pass for the runs' user that way.
bool runsAs(std::string_view proc, pid_t pid, uid_t uid) {
  if (pid <= 0) return false;
  const std::optional<std::string> status =
      readProcFile(std::string(proc) + "/" + std::to_string(pid) + "/status");
  if (!status) return false;
  const size_t at = status->find("\nUid:");
  if (at == std::string::npos) return false;
  std::string_view line(*status);
  line = line.substr(at + 5, line.find('\n', at + 1) - (at + 5));
  const std::optional<uid_t> real = numberOf<uid_t>(nextWord(line));
  const std::optional<uid_t> effective = numberOf<uid_t>(nextWord(line));
  return real == uid && effective == uid;
}

}  // namespace

std::vector<pid_t> flockHolders(std::string_view table, ino_t inode) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF", and "1: -> FLOCK ..." for a waiter; the
  // device's numbers are hexadecimal, the inode's decimal.
  std::vector<pid_t> holders;
  while (!table.empty()) {
    const size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    nextWord(line);  // the lock's number
    if (nextWord(line) != "FLOCK") continue;
    nextWord(line);  // ADVISORY
    nextWord(line);  // READ or WRITE
    const std::optional<pid_t> pid = numberOf<pid_t>(nextWord(line));
    const std::string_view file = nextWord(line);
    const size_t colon = file.rfind(':');
    if (!pid || colon == std::string_view::npos) continue;
    if (numberOf<ino_t>(file.substr(colon + 1)) == inode) holders.push_back(*pid);
  }
  return holders;
}

LockHolders flockHoldersOf(std::string_view proc, ino_t inode, uid_t uid, pid_t self) {
  const std::optional<std::string> table = readProcFile(std::string(proc) + "/locks");
  if (!table) return LockHolders::Unknown;
  for (const pid_t pid : flockHolders(*table, inode)) {
    if (pid != self && runsAs(proc, pid, uid)) return LockHolders::OwnUser;
  }
  return LockHolders::OtherUsers;
}

}  // namespace et
