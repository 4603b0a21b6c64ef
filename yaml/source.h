// The bytes that the YAML reader consumes: a text in memory or an open file, handed to libyaml
// in chunks through its read handler so that a large file is never held whole in memory. Owns
// the first read failure, which libyaml itself reports only as "input error".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace yaml {

class Source {
 public:
  static Source text(std::string_view text);
  // `fd` stays owned by the caller; `path` names it in error texts.
  static Source file(int fd, std::string_view path);

  // The first `size` bytes of the same input followed by `suffix`. Reads of a file go by
  // offset, so this does not disturb the file position.
  Source prefix(uint64_t size, std::string_view suffix) const;

  // Up to `size` bytes at `offset`, fewer at the end of the input; nothing on a read failure.
  std::optional<std::string> readAt(uint64_t offset, size_t size) const;

  // The libyaml read handler; `data` is a Source.
  static int read(void* data, unsigned char* buffer, size_t size, size_t* size_read);

  // The read failure that stopped the input, as "read <path>: <system text>".
  const std::optional<et::Error>& error() const { return error_; }

 private:
  Source() = default;
  size_t readFile(unsigned char* buffer, size_t size);

  std::string_view text_;
  int fd_ = -1;
  std::string path_;
  bool positional_ = false;  // read the file by offset rather than sequentially
  uint64_t limit_ = UINT64_MAX;
  std::string suffix_;
  uint64_t position_ = 0;
  std::optional<et::Error> error_;
};

// A file opened for the reader, read only, closed when this goes away (the result of closing
// is not examined).
class OpenFile {
 public:
  // Opens the file at `path` without waiting on what stands there (base/regular_file.h): a
  // FIFO, a socket or a device fails with "open <path>: not a regular file (...)", any other
  // failure with "open <path>: <system text>".
  static et::Result<OpenFile> open(std::string_view path);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  Source source() const { return Source::file(fd_, path_); }

  // The whole file in one read, when it is small (base/read_at.h, readWhole); nothing otherwise.
  std::optional<std::string> readWhole() const;

 private:
  OpenFile(int fd, std::string_view path, uint64_t size) : fd_(fd), path_(path), size_(size) {}
  int fd_;
  std::string path_;
  uint64_t size_;  // when it was opened
};

}  // namespace yaml
