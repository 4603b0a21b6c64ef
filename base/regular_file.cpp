#include "base/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/retry.h"
#include "base/system_text.h"

namespace et {
namespace {

// What stands at a path in place of a regular file, for the error text; nothing for a regular
// file or a folder.
std::string_view otherKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return {};
}

Error notRegular(const std::string& path, std::string_view kind) {
  return Error("open " + path + ": not a regular file (" + std::string(kind) + ")");
}

// The open after the look: `looked` is what the look found, or nothing.
Result<int> openAfterLook(const std::string& path, const struct stat* looked, int flags,
                          mode_t mode, struct stat* opened) {
  if (looked != nullptr) {
    if (const std::string_view kind = otherKind(looked->st_mode); !kind.empty()) {
      return fail(notRegular(path, kind));
    }
  }
  const int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode); });
  if (fd < 0) return fail(systemError("open " + path, errno));
  // A look that fails leaves the file unchecked and its owner, mode and size unknown, which
  // the store would otherwise take for those of a file of root's with mode 0 and no bytes.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(systemError("stat " + path, err));
  }
  if (const std::string_view kind = otherKind(st.st_mode); !kind.empty()) {
    ::close(fd);
    return fail(notRegular(path, kind));
  }
  if (opened != nullptr) *opened = st;
  return fd;
}

}  // namespace

Result<int> openLookedAtFile(std::string_view path, const struct stat& looked, int flags,
                             mode_t mode, struct stat* opened) {
  return openAfterLook(std::string(path), &looked, flags, mode, opened);
}

Result<int> openRegularFile(std::string_view pathView, int flags, mode_t mode,
                            struct stat* opened) {
  const std::string path(pathView);
  // Looked at before the open, so that a device is never opened (opening some has effects of
  // its own); the descriptor is checked again after it, as the path may change in between.
  struct stat st;
  const int looked =
      (flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  return openAfterLook(path, looked == 0 ? &st : nullptr, flags, mode, opened);
}

}  // namespace et
