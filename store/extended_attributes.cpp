#include "store/extended_attributes.h"

#include <errno.h>
#include <sys/xattr.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_text.h"

namespace et {
namespace {

// A file by its descriptor, or by its path without following a link.
struct File {
  int fd = -1;
  const char* path = nullptr;

  ssize_t list(char* out, size_t size) const {
    return path != nullptr ? ::llistxattr(path, out, size) : ::flistxattr(fd, out, size);
  }
  ssize_t get(const char* name, char* out, size_t size) const {
    return path != nullptr ? ::lgetxattr(path, name, out, size) : ::fgetxattr(fd, name, out, size);
  }
  std::string named(std::string_view call) const {
    std::string what(call);
    if (path != nullptr) what.append(" ").append(path);
    return what;
  }
};

// The names of the file's attributes.
Result<std::vector<std::string>> names(const File& file) {
  const char* call = file.path != nullptr ? "llistxattr" : "flistxattr";
  std::string list;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = file.list(nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>();
      return fail(systemError(file.named(call), errno));
    }
    if (size == 0) return std::vector<std::string>();  // the usual case: none
    list.resize(static_cast<size_t>(size));
    const ssize_t got = file.list(list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      std::vector<std::string> out;
      for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        out.emplace_back(list, at, end - at);
        at = end == std::string::npos ? list.size() : end + 1;
      }
      return out;
    }
    // ERANGE: it grew in between; ask again, a few times.
    if (errno != ERANGE || attempt == 3) return fail(systemError(file.named(call), errno));
  }
}

// The value of the attribute `name`; nothing when it is gone (ENODATA).
Result<std::optional<std::string>> value(const File& file, const std::string& name) {
  const std::string what =
      file.named(file.path != nullptr ? "lgetxattr" : "fgetxattr") + " " + name;
  std::string out;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = file.get(name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return std::optional<std::string>();
      return fail(systemError(what, errno));
    }
    out.resize(static_cast<size_t>(size));
    const ssize_t got = file.get(name.c_str(), out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return std::optional<std::string>(std::move(out));
    }
    if (errno == ENODATA) return std::optional<std::string>();
    if (errno != ERANGE || attempt == 3) return fail(systemError(what, errno));
  }
}

}  // namespace

Status copyExtendedAttributes(const std::string& fromPath, int toFd) {
  const File from{.path = fromPath.c_str()};
  const File to{.fd = toFd};
  const Result<std::vector<std::string>> wanted = names(from);
  if (!wanted) return fail(wanted.error());
  const Result<std::vector<std::string>> present = names(to);
  if (!present) return fail(present.error());
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) continue;
    if (::fremovexattr(toFd, name.c_str()) != 0 && errno != ENODATA) {
      return fail(systemError("fremovexattr " + name, errno));
    }
  }
  for (const std::string& name : *wanted) {
    const Result<std::optional<std::string>> v = value(from, name);
    if (!v) return fail(v.error());
    if (!*v) continue;  // removed since it was listed
    // An attribute that is already right is left alone: setting some, even to the same value,
    // takes a privilege (a security label) that this process may not have.
    const Result<std::optional<std::string>> current = value(to, name);
    if (current && *current == *v) continue;
    if (::fsetxattr(toFd, name.c_str(), (*v)->data(), (*v)->size(), 0) != 0) {
      return fail(systemError("fsetxattr " + name, errno));
    }
  }
  return {};
}

}  // namespace et
