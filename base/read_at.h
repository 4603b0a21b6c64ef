// Reading a stretch of a file by its offset, whole: the loop that every reader by offset needs,
// going on after a short read or a signal, without moving the file's position. And a small file
// read whole in one go, which is what the system's own files (the hook rules, the state) are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace et {

// pread(2) of `size` bytes at `offset` into `out`, until they are all read or the file ends.
// The number of bytes read (fewer than `size` only at the end of the file), or "read: <system
// text>" with the error number of the read that failed.
Result<size_t> readAt(int fd, char* out, size_t size, uint64_t offset);

// The largest file that readWhole reads.
inline constexpr uint64_t kReadWholeMax = 64 * 1024;

// The whole content of the open file `fd`, which held `size` bytes when it was looked at, in one
// pread(2) from its start, when `size` is at most kReadWholeMax. Nothing when it is larger, when
// the read fails, or when the file no longer holds `size` bytes: the caller then reads it by
// parts, its own way, and meets the same failure or the file as it is now.
std::optional<std::string> readWhole(int fd, uint64_t size);

}  // namespace et
