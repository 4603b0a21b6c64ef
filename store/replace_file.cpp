#include "store/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/path.h"
#include "base/read_at.h"
#include "base/regular_file.h"
#include "base/system_text.h"
#include "base/write_all.h"
#include "store/extended_attributes.h"
#include "store/journal.h"

namespace et {

// What a prepared replacement holds until it is committed or aborted.
struct ReplacementState {
  enum class Way { Atomic, InPlace };
  Way way = Way::Atomic;
  std::string path;
  std::string writer;
  std::string text;
  bool pending = true;  // neither committed nor aborted
  // The atomic way: the new file, flushed, and the folder, open for its flush (by the caller,
  // or here).
  std::string siblingPath;
  std::string dir;
  int dirFd = -1;
  bool ownsDirFd = false;
  // The way in place: the file, open for writing, its old content's length, where the
  // placeholder of the journal's end line is and what replaces it, and whether its
  // modification time could be put back to that of the last store.
  int fd = -1;
  uint64_t oldSize = 0;
  uint64_t endAt = 0;
  std::string endLine;
  ClockTime lastStore;
  bool timesKept = false;

  ~ReplacementState() {
    if (fd >= 0) ::close(fd);
    if (dirFd >= 0 && ownsDirFd) ::close(dirFd);
  }
};

namespace {

class Steps {
 public:
  explicit Steps(std::string_view writer) : writer_(writer) {}
  std::string_view writer() const { return writer_; }
  Error failed(std::string_view step, std::string_view path, int errnum) const {
    std::string what(step);
    what.append(" ").append(path);
    return systemError(what, errnum).within(writer_);
  }

 private:
  std::string_view writer_;
};

// An atomic replacement that cannot keep the file as it is: the file is rewritten in place.
// `inTheWay`: what keeps the new file from being made, which is the failure where the file
// cannot be rewritten in place either.
struct InPlace {
  std::optional<Error> inTheWay = std::nullopt;
};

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

// The new file beside the file at `path`, made exclusively: its descriptor, or the error number
// of the open that failed, or of the removal of what stands at its name (`inTheWay`).
struct Sibling {
  int fd = -1;
  int err = 0;
  bool inTheWay = false;
};
Sibling createSibling(const std::string& path, std::string& siblingPath) {
  const std::string_view name = baseName(path);
  siblingPath.assign(path, 0, path.size() - name.size()).append(".").append(name).append(".new");
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(siblingPath.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // What a killed run left goes. Anything else there that cannot be removed (a folder, an
    // immutable file, a mount point) is not ours to take away.
    if (::unlink(siblingPath.c_str()) != 0 && errno != ENOENT) {
      return {.fd = -1, .err = errno, .inTheWay = true};
    }
    fd = ::open(siblingPath.c_str(), kFlags, 0600);
  }
  return {.fd = fd, .err = fd < 0 ? errno : 0};
}

// The refusals after which the file can still be rewritten in place.
bool refusedHere(int errnum) {
  return errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

// Whether a rename cannot put a new file in the place of the file at `path`: one that is
// immutable or append-only refuses it (EPERM), and one that is a mount point of its own (a
// single file bound there, a container's volume) is busy (EBUSY). Where the system cannot say
// (no statx(2), or a system call filter that refuses it; a file system without the flags), a
// rename is tried; a look that fails is the store's failure, before anything is sent, rather
// than a rename that fails after.
Result<bool> renameCannotReplace(const std::string& path, const Steps& steps) {
  struct statx stx {};
  constexpr uint64_t kRefusing = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) {
    if (errno != ENOSYS && errno != EPERM) return fail(steps.failed("stat", path, errno));
  } else {
    if ((stx.stx_attributes & (kRefusing | STATX_ATTR_MOUNT_ROOT)) != 0) return true;
    if ((stx.stx_attributes_mask & kRefusing) == kRefusing) return false;
  }
  // A file system that does not report the two attributes by statx(2) may keep them as flags.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + path, errno));
  int flags = 0;
  const bool refusing =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return refusing;
}

// Puts the file's modification time back to `time` (its access time stays as it is).
bool keepTimes(int fd, ClockTime time) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = time.sec, .tv_nsec = time.nsec}};
  return ::futimens(fd, times) == 0;
}

// Gives the new file the old one's owner, group, mode and extended attributes and fills it.
Attempt<void> fillSibling(int fd, const std::string& path, const struct stat* old,
                          std::string_view text, const Steps& steps) {
  if (old != nullptr) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return std::unexpected(steps.failed("stat", path, errno));
    if (!canTakeOwner(*old, now)) return std::unexpected(InPlace{});
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      if (errno == EPERM) return std::unexpected(InPlace{});
      return std::unexpected(steps.failed("chown", path, errno));
    }
    // A new file made with the old one's mode (0600 under the command's umask, the usual case)
    // keeps it: it has no set-user or set-group bit that the change of owner above could clear.
    if ((now.st_mode & 07777) != (old->st_mode & 07777) &&
        ::fchmod(fd, old->st_mode & 07777) != 0) {
      return std::unexpected(steps.failed("chmod", path, errno));
    }
    if (!copyExtendedAttributes(path, fd)) return std::unexpected(InPlace{});
  }
  if (Status written = writeAll(fd, text); !written) {
    return std::unexpected(steps.failed("write", path, written.error().errnum()));
  }
  if (::fsync(fd) != 0) return std::unexpected(steps.failed("fsync", path, errno));
  return {};
}

Attempt<std::unique_ptr<ReplacementState>> prepareAtomically(const FileToReplace& file,
                                                             std::string_view text,
                                                             const Steps& steps) {
  const struct stat* old = file.old ? &*file.old : nullptr;
  if (old != nullptr) {
    if (old->st_nlink > 1) return std::unexpected(InPlace{});
    const Result<bool> refusing = renameCannotReplace(file.path, steps);
    if (!refusing) return std::unexpected(refusing.error());
    if (*refusing) return std::unexpected(InPlace{});
  }
  auto state = std::make_unique<ReplacementState>();
  state->way = ReplacementState::Way::Atomic;
  state->path = file.path;
  state->dir = std::string(dirName(file.path));
  const Sibling sibling = createSibling(file.path, state->siblingPath);
  const int fd = sibling.fd;
  if (sibling.inTheWay) {
    return std::unexpected(InPlace{systemError("unlink " + state->siblingPath, sibling.err)});
  }
  if (fd < 0) {
    if (old != nullptr && refusedHere(sibling.err)) return std::unexpected(InPlace{});
    return std::unexpected(systemError("open " + file.path, sibling.err));
  }
  Attempt<void> filled = fillSibling(fd, file.path, old, text, steps);
  ::close(fd);
  if (filled && file.folder >= 0) {
    state->dirFd = file.folder;
  } else if (filled) {
    state->dirFd = ::open(state->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    state->ownsDirFd = state->dirFd >= 0;
    if (state->dirFd < 0) filled = std::unexpected(steps.failed("open", state->dir, errno));
  }
  if (!filled) {
    ::unlink(state->siblingPath.c_str());
    return std::unexpected(std::move(filled.error()));
  }
  return state;
}

// Makes the file hold `content` alone, as a complete journal at its end says it does: written
// over the start, flushed, the file cut to its length and flushed. A kill at any point leaves
// the journal whole until the cut.
Status finishJournal(int fd, const std::string& path, std::string_view content,
                     const Steps& steps) {
  if (Status written = pwriteAll(fd, content, 0); !written) {
    return fail(steps.failed("write", path, written.error().errnum()));
  }
  if (::fdatasync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
    return fail(steps.failed("truncate", path, errno));
  }
  if (::fsync(fd) != 0) return fail(steps.failed("fsync", path, errno));
  return {};
}

// Appends the journal of `text` to the open file `fd`, not complete, over what a rewrite
// killed before left at its end (from `leftoverAt` on, where the reader found it); `state`
// takes what the commit needs.
Status appendJournal(ReplacementState& state, const struct stat& st,
                     std::optional<uint64_t> leftoverAt, const Steps& steps) {
  const int fd = state.fd;
  const std::string& path = state.path;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (leftoverAt && *leftoverAt < size) {
    if (::ftruncate(fd, static_cast<off_t>(*leftoverAt)) != 0) {
      return fail(steps.failed("truncate", path, errno));
    }
    size = *leftoverAt;
  }
  Result<JournalState> end = readJournalState(fd, size, path);
  if (!end) return fail(end.error().within(state.writer));
  switch (end->end) {
    case JournalEnd::Complete:
      // A rewrite killed once its journal was complete left the start part-written: that
      // content is the file's, and goes in place before anything else.
      if (Status done = finishJournal(fd, path, end->content, steps); !done) return done;
      size = end->content.size();
      break;
    case JournalEnd::Unfinished:
      // A run stopped between its preparation and its commit: its journal stored nothing.
      if (::ftruncate(fd, static_cast<off_t>(*end->from)) != 0) {
        return fail(steps.failed("truncate", path, errno));
      }
      size = *end->from;
      break;
    case JournalEnd::Edited:  // the start wins, and the stale journal goes with the new text
    case JournalEnd::None:
      break;
  }
  // Neither changed what the file holds, nor should its time say so.
  if (size != static_cast<uint64_t>(st.st_size)) keepTimes(fd, state.lastStore);
  std::string old(static_cast<size_t>(size), '\0');
  const Result<size_t> got = readAt(fd, old.data(), old.size(), 0);
  if (!got || *got != old.size()) {
    return fail(steps.failed("read", path, got ? EIO : got.error().errnum()));
  }
  Journal journal = encodeJournal(old, state.text, state.lastStore);
  state.oldSize = size;
  Status appended = pwriteAll(fd, journal.appended, size);
  if (!appended) {
    appended = fail(steps.failed("write", path, appended.error().errnum()));
  } else if (::fdatasync(fd) != 0) {
    appended = fail(steps.failed("fsync", path, errno));
  }
  if (!appended) {
    // A journal that cannot be written whole goes again, so that the file holds the old
    // content alone (after a failed flush too: the journal could not be counted on).
    (void)!::ftruncate(fd, static_cast<off_t>(size));
    return appended;
  }
  state.endAt = journal.endAt;
  state.endLine = std::move(journal.endLine);
  return {};
}

Result<std::unique_ptr<ReplacementState>> prepareInPlace(const FileToReplace& file,
                                                         std::string& text, const Steps& steps,
                                                         const InPlace& why) {
  struct stat st;
  Result<int> opened = openRegularFile(file.path, O_RDWR | O_NOFOLLOW, 0, &st);
  // Where the file cannot be rewritten in place, what kept it from being replaced is what the
  // operator can clear.
  if (!opened) return fail(why.inTheWay.value_or(opened.error()));
  auto state = std::make_unique<ReplacementState>();
  state->way = ReplacementState::Way::InPlace;
  state->fd = *opened;
  state->path = file.path;
  state->writer = std::string(steps.writer());
  state->text = std::move(text);
  // The last store of the file that was looked at; a file that took its place since has its
  // own time.
  const bool same = file.old && file.old->st_dev == st.st_dev && file.old->st_ino == st.st_ino;
  state->lastStore = same ? file.lastStore : ClockTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  if (Status appended = appendJournal(*state, st, same ? file.leftoverAt : std::nullopt, steps);
      !appended) {
    keepTimes(state->fd, state->lastStore);
    return fail(appended.error());
  }
  // Until the commit, the file keeps the time of its last store, so that a run stopped before
  // it has not moved the time that readers take for the last store.
  state->timesKept = keepTimes(state->fd, state->lastStore);
  return state;
}

Status commitAtomically(ReplacementState& state, const Steps& steps) {
  if (::rename(state.siblingPath.c_str(), state.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(state.siblingPath.c_str());
    return fail(steps.failed("rename", state.path, err));
  }
  // Makes the rename itself durable. A file system that cannot flush a folder (EINVAL, ENOTSUP)
  // has stored the new file all the same.
  const int rc = ::fsync(state.dirFd);
  const int err = errno;
  if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP) {
    return fail(steps.failed("fsync", state.dir, err));
  }
  return {};
}

// Cuts the journal away and puts the time of the last store back, where that time can be set;
// otherwise the journal stays, not complete, and tells readers the time of the last store.
void abortInPlace(ReplacementState& state) {
  if (!state.timesKept) return;
  (void)!::ftruncate(state.fd, static_cast<off_t>(state.oldSize));
  keepTimes(state.fd, state.lastStore);
}

Status commitInPlace(ReplacementState& state, const Steps& steps) {
  const int fd = state.fd;
  // The end line goes over its placeholder, into room that the preparation wrote: from here
  // on, readers take the new content.
  if (Status written = pwriteAll(fd, state.endLine, state.endAt); !written) {
    abortInPlace(state);
    return fail(steps.failed("write", state.path, written.error().errnum()));
  }
  // A failed flush is never made again: what it should have written may be lost, and the
  // file is left as it stands, its journal complete, for the next run to finish.
  if (::fdatasync(fd) != 0) return fail(steps.failed("fsync", state.path, errno));
  return finishJournal(fd, state.path, state.text, steps);
}

}  // namespace

PreparedReplacement::PreparedReplacement(std::unique_ptr<ReplacementState> state)
    : state_(std::move(state)) {}
PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
  if (this != &other) {
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}
PreparedReplacement::~PreparedReplacement() {
  abort();
}

Status PreparedReplacement::commit() {
  if (!state_ || !state_->pending) return fail("replacement of a file committed twice");
  state_->pending = false;
  const Steps steps(state_->writer);
  return state_->way == ReplacementState::Way::Atomic ? commitAtomically(*state_, steps)
                                                      : commitInPlace(*state_, steps);
}

void PreparedReplacement::abort() {
  if (!state_ || !state_->pending) return;
  state_->pending = false;
  if (state_->way == ReplacementState::Way::Atomic) {
    ::unlink(state_->siblingPath.c_str());
  } else {
    abortInPlace(*state_);
  }
}

Result<PreparedReplacement> prepareReplacement(const FileToReplace& file, std::string text,
                                               std::string_view writer) {
  const Steps steps(writer);
  Attempt<std::unique_ptr<ReplacementState>> atomic = prepareAtomically(file, text, steps);
  if (atomic) {
    (*atomic)->writer = std::string(writer);
    return PreparedReplacement(std::move(*atomic));
  }
  if (const Error* error = std::get_if<Error>(&atomic.error())) return fail(*error);
  const InPlace& why = std::get<InPlace>(atomic.error());
  // Nothing to rewrite in place.
  if (!file.old && why.inTheWay) return fail(*why.inTheWay);
  Result<std::unique_ptr<ReplacementState>> inPlace = prepareInPlace(file, text, steps, why);
  if (!inPlace) return fail(inPlace.error());
  return PreparedReplacement(std::move(*inPlace));
}

Status replaceFile(std::string_view pathView, std::string_view text, std::string_view writer) {
  FileToReplace file{.path = std::string(pathView), .old = std::nullopt, .lastStore = {}};
  struct stat old;
  if (::lstat(file.path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(systemError("open " + file.path, EISDIR));
    // Only a regular file is kept as it is; anything else in its place (a link) is replaced.
    if (S_ISREG(old.st_mode)) {
      file.old = old;
      file.lastStore = {old.st_mtim.tv_sec, old.st_mtim.tv_nsec};
    }
  } else if (errno != ENOENT) {
    return fail(systemError("open " + file.path, errno));
  }
  Result<PreparedReplacement> prepared = prepareReplacement(file, std::string(text), writer);
  if (!prepared) return fail(prepared.error());
  return prepared->commit();
}

}  // namespace et
