// The two halves of a file's path, split at its last slash, for the files the system opens by
// path (the folder that a new file goes into, the folder that a symbolic link's relative target
// starts from). Unlike dirname(3) and basename(3) they tidy nothing: slashes at the end, and
// doubled ones, stay where they are. The paths split here are those of files, and the folder
// part is only opened or looked at, where "a/" names the folder that "a" does.
#pragma once

#include <string_view>

namespace et {

// What comes before the last slash of `path`: "a/b" gives "a", "/b" gives "/", "b" gives ".",
// "a//b" gives "a/" and "a/b/" gives "a/b".
inline std::string_view dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What follows the last slash of `path` (all of it when there is none): "a/b/" gives "".
inline std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace et
