#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/system_text.h"
#include "base/write_all.h"

namespace et {
namespace {

// Returns the descriptor of the new file, or -1 with errno set.
int createSibling(std::string_view path, std::string& siblingPath) {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  siblingPath.assign(dir).append(".").append(base).append(".new");
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(siblingPath.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(siblingPath.c_str()) == 0) {
    fd = ::open(siblingPath.c_str(), kFlags, 0600);
  }
  return fd;
}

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

// Fills the new file and renames it over `path`; the caller removes it on failure.
Status fillAndRename(int fd, const std::string& siblingPath, const std::string& path,
                     const struct stat* old, std::string_view text, const Steps& steps) {
  if (old != nullptr) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return fail(steps.failed("stat", path, errno));
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      return fail(steps.failed("chown", path, errno));
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) return fail(steps.failed("chmod", path, errno));
  }
  if (const int err = writeAll(fd, text); err != 0) return fail(steps.failed("write", path, err));
  if (::fsync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  if (::rename(siblingPath.c_str(), path.c_str()) != 0) {
    return fail(steps.failed("rename", path, errno));
  }
  return {};
}

// Makes the rename itself durable.
Status syncDirectory(const std::string& path, const Steps& steps) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(steps.failed("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(steps.failed("fsync", dir, err));
  return {};
}

}  // namespace

Status replaceFile(std::string_view pathView, std::string_view text, std::string_view writer) {
  const std::string path(pathView);
  const Steps steps(writer);
  struct stat old;
  bool hasOld = false;
  if (::stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(systemError("open " + path, EISDIR));
    hasOld = true;
  } else if (errno != ENOENT) {
    return fail(systemError("open " + path, errno));
  }

  std::string siblingPath;
  const int fd = createSibling(path, siblingPath);
  if (fd < 0) return fail(systemError("open " + path, errno));
  Status replaced = fillAndRename(fd, siblingPath, path, hasOld ? &old : nullptr, text, steps);
  ::close(fd);
  if (!replaced) {
    ::unlink(siblingPath.c_str());
    return replaced;
  }
  return syncDirectory(path, steps);
}

}  // namespace et
