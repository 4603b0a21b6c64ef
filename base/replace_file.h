// Replacing a file whole: the new content goes to a new file beside the old one, which is
// flushed and renamed over it, and the rename is flushed too, so that a full disk, a crash or
// a kill at any point leaves either the old file or the new one, never a mixture or a stump.
#pragma once

#include <string_view>

#include "base/error.h"

namespace et {

// Replaces the file at `path` with one that holds `text`. The new file ".<name>.new" is made
// in the same directory, exclusively and without following links, so nothing planted under
// that name is ever written through; one left there by a writer that was killed is removed
// and the name taken again, which is safe only while writers of `path` exclude each other
// (the caller's lock). It takes the old file's mode and owner, or mode 0600 when there is no
// old file; a symbolic link at `path` is replaced, not followed.
//
// Failures before the new file exists read "open <path>: <system text>". Those after read
// "<writer>: <step> <path>: <system text>" (stat, chown, chmod, write, fsync, rename, and the
// directory's open and fsync), `writer` naming what was being written; the new file is then
// removed and the old one is as it was.
Status replaceFile(std::string_view path, std::string_view text, std::string_view writer);

}  // namespace et
