/*
 * Test file helpers. TempDir makes a unique folder under /tmp with mkdtemp and removes it
 * recursively when destroyed, building paths with file() and writing through writeFile.
 * FileSizeLimit saves the old limit and SIGXFSZ handler in its constructor and puts both back in
 * its destructor. The free functions read, list, stat and write whole files.
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/system_text.h"
#include "base/write_all.h"

namespace et::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so this must be a writable array.
  char pattern[] = "/tmp/et-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    throw std::runtime_error(systemError("make a temporary folder", errno).text());
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  std::string path = path_;
  path.append("/").append(name);
  return path;
}

std::string TempDir::write(std::string_view name, std::string_view text, mode_t mode) const {
  std::string path = file(name);
  writeFile(path, text, mode);
  return path;
}

std::vector<std::string> TempDir::entries() const {
  return test::entries(path_);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  // Only the last component is kept; directory_iterator throws if dir cannot be opened.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

FileSizeLimit::FileSizeLimit(size_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
    throw std::runtime_error(systemError("getrlimit", errno).text());
  }
  // Ignored before the limit drops, so a write past it fails instead of killing the process.
  previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = previous_;
  // Only the soft limit changes; the hard limit stays as it was.
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    throw std::runtime_error(systemError("setrlimit", errno).text());
  }
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  ::signal(SIGXFSZ, previousHandler_);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // When the file cannot be opened nothing is inserted, so the result is empty.
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps permission, setuid, setgid and sticky bits, dropping the file type.
  return st.st_mode & 07777;
}

void writeFile(const std::string& path, std::string_view content, mode_t mode) {
  if (const fs::path parent = fs::path(path).parent_path(); !parent.empty()) {
    fs::create_directories(parent);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(systemError("open " + path, errno).text());
  const Status written = writeAll(fd, content);
  // open applies mode only on creation and through the umask; fchmod sets it exactly, and runs
  // before close so the descriptor is closed before either throw.
  const bool modeSet = ::fchmod(fd, mode) == 0;
  ::close(fd);
  if (!written) {
    throw std::runtime_error(systemError("write " + path, written.error().errnum()).text());
  }
  if (!modeSet) throw std::runtime_error("chmod " + path);
}

}  // namespace et::test
