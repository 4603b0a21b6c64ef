// Reading a stretch of a file by its offset, whole: the loop that every reader by offset needs,
// going on after a short read or a signal, without moving the file's position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace et {

// pread(2) of `size` bytes at `offset` into `out`, until they are all read or the file ends.
// The number of bytes read (fewer than `size` only at the end of the file), or "read: <system
// text>" with the error number of the read that failed.
Result<size_t> readAt(int fd, char* out, size_t size, uint64_t offset);

}  // namespace et
