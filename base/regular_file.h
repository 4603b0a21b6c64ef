// Opening the files that the system reads and rewrites (the hook rules, the trigger state)
// without ever waiting on what stands at their paths. A FIFO would hold open(2) until a writer
// came, a device could hand out endless bytes or wait for input, a socket cannot be opened at
// all: these are refused at once, by name. A regular file opens, and so does a folder, since
// the system's own answer for one is the error the readers give: its read fails ("read <path>:
// is a directory"), and an open that would create or write it fails ("open <path>: is a
// directory").
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "base/error.h"

namespace et {

// open(2) of `path` with `flags` (O_CLOEXEC, O_NONBLOCK and O_NOCTTY added) and `mode` for a
// file that the open creates. The descriptor, owned by the caller, of a regular file or a
// folder (whose read then fails as reading a folder does). A FIFO, a socket or a device fails
// with "open <path>: not a regular file (a FIFO)" and the like, without being opened; any
// other failure of the open with "open <path>: <system text>", and one of the look at the
// opened file (fstat(2)) with "stat <path>: <system text>". With O_NOFOLLOW the path's last
// part is not followed when it is a symbolic link (the open then fails). With `opened`, the
// status of the file as opened is left there.
Result<int> openRegularFile(std::string_view path, int flags, mode_t mode = 0,
                            struct stat* opened = nullptr);

// openRegularFile of a path that the caller has just looked at itself, `looked` being what
// lstat(2) (for O_NOFOLLOW) or stat(2) found there: no look of its own before the open.
Result<int> openLookedAtFile(std::string_view path, const struct stat& looked, int flags,
                             mode_t mode = 0, struct stat* opened = nullptr);

}  // namespace et
