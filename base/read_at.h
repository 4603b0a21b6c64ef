// Reading a stretch of a file by its offset, whole: the loop that every reader by offset needs,
// going on after a short read or a signal, without moving the file's position.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace et {

// pread(2) of `size` bytes at `offset` into `out`, until they are all read or the file ends.
// The number of bytes read, or -1 with errno set by the read that failed.
ssize_t readAt(int fd, char* out, size_t size, uint64_t offset);

}  // namespace et
