/*
 * Feeds YAML input to libyaml in chunks from memory or from a file descriptor, and closes a
 * descriptor it opened itself. A Source keeps a position that read advances. prefix makes a copy
 * that serves the first bytes of the same input and then a suffix, reading a file by offset. The
 * first read failure is kept in error_, and read reports failure from then on.
 */
#include "yaml/source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/read_at.h"
#include "base/regular_file.h"
#include "base/retry.h"
#include "base/system_text.h"

namespace yaml {

Source Source::text(std::string_view text) {
  Source s;
  // Only a view is kept, so the text must outlive the Source; fd_ stays -1, which selects the
  // in-memory paths.
  s.text_ = text;
  return s;
}

Source Source::file(int fd, std::string_view path) {
  Source s;
  s.fd_ = fd;
  s.path_ = path;
  return s;
}

Source Source::prefix(uint64_t size, std::string_view suffix) const {
  Source s;
  s.text_ = text_;
  s.fd_ = fd_;
  s.path_ = path_;
  s.positional_ = true;
  s.limit_ = size;
  s.suffix_ = suffix;
  return s;
}

std::optional<std::string> Source::readAt(uint64_t offset, size_t size) const {
  if (fd_ < 0) {
    // An offset past the end yields an empty string rather than nothing; substr clips a size that
    // runs past the end.
    if (offset >= text_.size()) return std::string();
    return std::string(text_.substr(offset, size));
  }
  std::string out(size, '\0');
  const et::Result<size_t> got = et::readAt(fd_, out.data(), size, offset);
  if (!got) return std::nullopt;
  out.resize(*got);
  return out;
}

size_t Source::readFile(unsigned char* buffer, size_t size) {
  // pread at position_ leaves the descriptor's offset alone, while the sequential read advances
  // it.
  const ssize_t n = et::retryOnInterrupt([&] {
    return positional_ ? ::pread(fd_, buffer, size, static_cast<off_t>(position_))
                       : ::read(fd_, buffer, size);
  });
  if (n >= 0) return static_cast<size_t>(n);
  // Returning 0 looks like end of input; read tells the two apart by error_.
  error_ = et::systemError("read " + path_, errno);
  return 0;
}

int Source::read(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  Source& s = *static_cast<Source*>(data);
  *size_read = 0;
  if (s.error_) return 0;
  if (s.position_ < s.limit_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, s.limit_ - s.position_));
    size_t got = 0;
    if (s.fd_ < 0) {
      if (s.position_ < s.text_.size()) {
        got = std::min<size_t>(want, s.text_.size() - s.position_);
        std::memcpy(buffer, s.text_.data() + s.position_, got);
      }
    } else {
      got = s.readFile(buffer, want);
      if (s.error_) return 0;
    }
    if (got > 0) {
      s.position_ += got;
      *size_read = got;
      return 1;
    }
    // With prefix(10, suffix) over a 4-byte text, the call after those 4 bytes gets 0, limit_
    // drops to 4, and the suffix starts at into 0 in that same call.
    s.limit_ = s.position_;  // the input ended before the limit
  }
  // The suffix follows the prefix; position_ counts on past limit_ through it.
  const uint64_t into = s.position_ - s.limit_;
  if (into < s.suffix_.size()) {
    const size_t got = std::min<size_t>(size, s.suffix_.size() - into);
    std::memcpy(buffer, s.suffix_.data() + into, got);
    s.position_ += got;
    *size_read = got;
  }
  // Success with size_read 0 tells libyaml the input has ended, which a Source with no suffix
  // reaches as soon as its input runs out.
  return 1;
}

et::Result<OpenFile> OpenFile::open(std::string_view path) {
  struct stat st;
  et::Result<int> fd = et::openRegularFile(path, O_RDONLY, 0, &st);
  if (!fd) return et::fail(fd.error());
  return OpenFile(*fd, path, static_cast<uint64_t>(st.st_size));
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

std::optional<std::string> OpenFile::readWhole() const {
  return et::readWhole(fd_, size_);
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace yaml
