// Test support: a private folder for the files and sockets of one test, the reading and
// writing of whole files, and what a folder holds. Set-up failures throw, which fails the test
// that met them (and stops a benchmark); nothing here depends on a test framework.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace et::test {

// A new folder under /tmp, its path short enough for socket addresses, removed with everything
// in it when the holder goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;

  // Writes `text` to file(name) with `mode` and returns its path.
  std::string write(std::string_view name, std::string_view text, mode_t mode = 0600) const;

  // The names in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Sets the file-creation mask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  const mode_t previous_;
};

// A limit on the size of the files this process writes (RLIMIT_FSIZE), with SIGXFSZ ignored so
// that a write past it fails with EFBIG, as on a full disk, for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  void (*previousHandler_)(int) = nullptr;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

// The names in the folder at `dir`, sorted.
std::vector<std::string> entries(const std::string& dir);

// Whether anything, a dangling link included, is at `path`.
bool exists(const std::string& path);

// The permission bits of the file at `path` (links followed); 0 when there is none.
mode_t fileMode(const std::string& path);

// Creates or truncates the file at `path` (and its missing folders), writes `content` and sets
// `mode`, whatever the umask.
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace et::test
