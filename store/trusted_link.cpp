/*
 * Resolves a chain of symbolic links one hop at a time and returns the first path that is not a
 * link, or the given path itself when nothing is there. Each link is looked at with lstat and
 * checked by distrust before its target is read, and any reason distrust gives becomes the failure
 * text. distrust accepts a link only when the link and its folder belong to root or the effective
 * user and the folder has no group or other write bit. A relative target is joined to the link's
 * own folder.
 */
#include "store/trusted_link.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/path.h"
#include "base/system_text.h"

namespace et {
namespace {

constexpr int kMaxLinks = 8;

bool trustedOwner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

// Why the link `link` (whose status is `st`) must not be followed; empty when it may be.
std::string distrust(const std::string& link, const struct stat& st) {
  if (!trustedOwner(st.st_uid)) return "it belongs to user " + std::to_string(st.st_uid);
  const std::string folder(dirName(link));
  struct stat dir;
  // stat rather than lstat, so a folder reached through a link is judged by the folder it leads
  // to.
  if (::stat(folder.c_str(), &dir) != 0) return systemError("stat " + folder, errno).text();
  if (!trustedOwner(dir.st_uid)) {
    return "its folder " + folder + " belongs to user " + std::to_string(dir.st_uid);
  }
  // Only the write bits count: a sticky bit does not make a world-writable folder acceptable.
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "its folder " + folder + " can be written by others than its owner";
  }
  return {};
}

}  // namespace

Result<std::string> resolveTrustedLinks(std::string_view pathView,
                                        std::optional<struct stat>* end) {
  const std::string path(pathView);
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing at the path itself is the opener's to report (or to create); nothing at the
      // end of a link is a link that leads nowhere.
      if (hops != 0)
        return fail(systemError("open " + path + ": symbolic link to " + current, errno));
      if (end != nullptr) end->reset();
      return current;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (end != nullptr) *end = st;
      return current;
    }

    const std::string named =
        current == path ? std::string("symbolic link") : "symbolic link " + current;
    if (const std::string why = distrust(current, st); !why.empty()) {
      return fail("open " + path + ": " + named + " not followed: " + why);
    }
    // A link's st_size is the length of its target; where it reads 0, the buffer starts at 256.
    // With a target of 10 bytes, readlink fills all 10, which could be a cut-off target, so the
    // buffer doubles to 20 and the next read of 10 ends the loop.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return fail(systemError("open " + path + ": readlink " + current, errno));
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    // Joined as text, with no normalising: state/last_trigger.yaml pointing to ../elsewhere/middle
    // gives state/../elsewhere/middle.
    if (!target.starts_with('/')) {
      const std::string_view folder = dirName(current);
      target = std::string(folder) + (folder.ends_with('/') ? "" : "/") + target;
    }
    current = std::move(target);
  }
  // Reached once kMaxLinks + 1 links have been followed: a chain of eight resolves and a ninth
  // link fails, as does a link that names itself.
  return fail(systemError("open " + path, ELOOP));
}

}  // namespace et
