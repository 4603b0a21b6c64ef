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

}  // namespace et
