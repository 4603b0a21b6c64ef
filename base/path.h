// The two halves of a file's path, as the system's own dirname and basename split it, for the
// files the system opens by path (the folder that a new file goes into, the folder that a
// symbolic link's relative target starts from).
#pragma once

#include <string_view>

namespace et {

// The folder part of `path`: "a/b" gives "a", "/b" gives "/", "b" gives ".". Slashes at the
// end of `path` are not special: "a/b/" gives "a/b".
inline std::string_view dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What follows the last slash of `path` (all of it when there is none).
inline std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace et
