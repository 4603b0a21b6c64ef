#include "base/read_at.h"

#include <errno.h>
#include <unistd.h>

#include "base/retry.h"
#include "base/system_text.h"

namespace et {

Result<size_t> readAt(int fd, char* out, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got)); });
    if (n < 0) return fail(systemError("read", errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::optional<std::string> readWhole(int fd, uint64_t size) {
  if (size > kReadWholeMax) return std::nullopt;
  // One byte more than the file held: a file that has grown since is not taken for whole.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');
  const ssize_t got = retryOnInterrupt([&] { return ::pread(fd, bytes.data(), bytes.size(), 0); });
  if (got < 0 || static_cast<uint64_t>(got) != size) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

}  // namespace et
