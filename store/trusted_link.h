// Following a symbolic link that stands in place of one of the system's files (an operator who
// keeps the trigger state elsewhere), but only a link that nobody but root could have made.
// The command runs as root: writing through a link that another user planted would let that
// user overwrite any file of the machine. The rule is the one the kernel's protected_symlinks
// reasons by, made stricter: a link is followed only when it and the folder that holds it
// belong to root (or to the user the program runs as) and that folder cannot be written by
// its group or by others.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// The path of the file that `path` stands for: `path` itself when it is not a symbolic link
// (or when nothing is there), otherwise the end of its chain of links, each link checked as
// above and a relative target taken from the link's folder. Fails, naming `path`, on a link
// that is not followed ("open <path>: symbolic link not followed: its folder <dir> can be
// written by others than its owner", and the like), on a link whose target is missing ("open
// <path>: symbolic link to <target>: no such file or directory") and on a chain of more than
// eight links. With `end`, what lstat(2) found at the path returned is left there (nothing when
// it found nothing), so that the caller need not look again.
Result<std::string> resolveTrustedLinks(std::string_view path,
                                        std::optional<struct stat>* end = nullptr);

}  // namespace et
