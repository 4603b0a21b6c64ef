#include "base/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/extended_attributes.h"
#include "base/file_journal.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/system_text.h"
#include "base/write_all.h"

namespace et {
namespace {

class Steps {
 public:
  explicit Steps(std::string_view writer) : writer_(writer) {}
  Error failed(std::string_view step, std::string_view path, int errnum) const {
    std::string what(step);
    what.append(" ").append(path);
    return systemError(what, errnum).within(writer_);
  }

 private:
  std::string_view writer_;
};

// An atomic replacement that cannot keep the file as it is: the file is rewritten in place.
struct InPlace {};

template <typename T>
using Attempt = std::expected<T, std::variant<Error, InPlace>>;

// Whether this process may give a file away: CAP_CHOWN in its effective set. When the system
// will not say, it may, and fchown(2) tells.
bool mayChown() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_CHOWN / 32].effective & (1u << (CAP_CHOWN % 32))) != 0;
}

bool inMyGroups(gid_t gid) {
  if (gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether the system lets this process give the new file `now` the owner and group of `old`:
// with CAP_CHOWN always; without it only a group of its own to a file of its own. Asked before
// trying, so that a service whose system call filter denies fchown(2) never makes the call.
bool canTakeOwner(const struct stat& old, const struct stat& now) {
  if (old.st_uid == now.st_uid && old.st_gid == now.st_gid) return true;
  if (mayChown()) return true;
  return old.st_uid == now.st_uid && inMyGroups(old.st_gid);
}

// Returns the descriptor of the new file, or -1 with errno set.
int createSibling(const std::string& path, std::string& siblingPath) {
  const std::string_view name = baseName(path);
  siblingPath.assign(path, 0, path.size() - name.size()).append(".").append(name).append(".new");
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(siblingPath.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(siblingPath.c_str()) == 0) {
    fd = ::open(siblingPath.c_str(), kFlags, 0600);
  }
  return fd;
}

// The refusals after which the file can still be rewritten in place.
bool refusedHere(int errnum) {
  return errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

// Gives the new file the old one's owner, group, mode and extended attributes, fills it and
// renames it over `path`; the caller removes it on failure.
Attempt<void> fillAndRename(int fd, const std::string& siblingPath, const std::string& path,
                            const struct stat* old, std::string_view text, const Steps& steps) {
  if (old != nullptr) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return std::unexpected(steps.failed("stat", path, errno));
    if (!canTakeOwner(*old, now)) return std::unexpected(InPlace{});
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      if (errno == EPERM) return std::unexpected(InPlace{});
      return std::unexpected(steps.failed("chown", path, errno));
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) {
      return std::unexpected(steps.failed("chmod", path, errno));
    }
    if (copyExtendedAttributes(path, fd) != 0) return std::unexpected(InPlace{});
  }
  if (Status written = writeAll(fd, text); !written) {
    return std::unexpected(steps.failed("write", path, written.error().errnum()));
  }
  if (::fsync(fd) != 0) return std::unexpected(steps.failed("fsync", path, errno));
  if (::rename(siblingPath.c_str(), path.c_str()) != 0) {
    if (old != nullptr && refusedHere(errno)) return std::unexpected(InPlace{});
    return std::unexpected(steps.failed("rename", path, errno));
  }
  return {};
}

// Makes the rename itself durable.
Status syncDirectory(const std::string& path, const Steps& steps) {
  const std::string dir(dirName(path));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(steps.failed("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(steps.failed("fsync", dir, err));
  return {};
}

Attempt<void> replaceAtomically(const std::string& path, const struct stat* old,
                                std::string_view text, const Steps& steps) {
  std::string siblingPath;
  const int fd = createSibling(path, siblingPath);
  if (fd < 0) {
    if (old != nullptr && refusedHere(errno)) return std::unexpected(InPlace{});
    return std::unexpected(systemError("open " + path, errno));
  }
  Attempt<void> replaced = fillAndRename(fd, siblingPath, path, old, text, steps);
  ::close(fd);
  if (!replaced) {
    ::unlink(siblingPath.c_str());
    return replaced;
  }
  if (Status synced = syncDirectory(path, steps); !synced) return std::unexpected(synced.error());
  return {};
}

// Writes `text` over the start of the file, which ends in a complete journal of it, and cuts
// the file to its length. A kill at any point leaves the journal whole until the cut.
Status finishInPlace(int fd, const std::string& path, std::string_view text, const Steps& steps) {
  if (Status written = pwriteAll(fd, text, 0); !written)
    return fail(steps.failed("write", path, written.error().errnum()));
  if (::fdatasync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return fail(steps.failed("truncate", path, errno));
  }
  if (::fsync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  return {};
}

Status rewriteInPlace(const std::string& path, std::string_view text, const Steps& steps) {
  Result<int> opened = openRegularFile(path, O_RDWR | O_NOFOLLOW);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(steps.failed("stat", path, errno));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A rewrite that was killed after its journal was complete left the file's start part-
  // written: that content is the file's, and goes in place before anything else.
  if (const std::optional<std::string> pending = readCompleteJournal(fd, size)) {
    if (Status done = finishInPlace(fd, path, *pending, steps); !done) return done;
    size = pending->size();
  }
  // The journal's content lies beyond the new content's length, so that writing the new
  // content over the start of the file never reaches it (file_journal.h).
  const std::string tail = encodeJournal(text, size);
  if (Status written = pwriteAll(fd, tail, size); !written) {
    (void)!::ftruncate(fd, static_cast<off_t>(size));  // the old content, as it was
    return fail(steps.failed("write", path, written.error().errnum()));
  }
  if (::fdatasync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  return finishInPlace(fd, path, text, steps);
}

}  // namespace

Status replaceFile(std::string_view pathView, std::string_view text, std::string_view writer) {
  const std::string path(pathView);
  const Steps steps(writer);
  struct stat old;
  bool hasOld = false;
  if (::lstat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(systemError("open " + path, EISDIR));
    hasOld = true;
  } else if (errno != ENOENT) {
    return fail(systemError("open " + path, errno));
  }
  // Only a regular file is kept as it is; anything else in its place (a link) is replaced.
  const bool keep = hasOld && S_ISREG(old.st_mode);
  if (keep && old.st_nlink > 1) return rewriteInPlace(path, text, steps);
  Attempt<void> replaced = replaceAtomically(path, keep ? &old : nullptr, text, steps);
  if (replaced) return {};
  if (const Error* error = std::get_if<Error>(&replaced.error())) return fail(*error);
  return rewriteInPlace(path, text, steps);
}

}  // namespace et
