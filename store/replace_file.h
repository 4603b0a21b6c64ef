// Replacing a file's content whole, so that a full disk, a crash or a kill at any point leaves
// either the old content or the new one, never a mixture or a stump, and so that the file
// stays the same file to everyone else: its owner, group, mode, ACL and other extended
// attributes, and its other hard links, are kept.
//
// Where it can, the replacement is atomic: the new content goes to a new file beside the old
// one, which is given the old one's owner, group, mode and extended attributes, flushed and
// renamed over it, and the rename is flushed too. Where the new file cannot take the old one's
// place (the folder refuses a new file, being read-only or immutable; the owner or the group
// cannot be given to it, the process lacking the capability; an extended attribute cannot be
// copied; the file has other hard links, which a rename would leave with the old content), the
// file itself is rewritten in place: the new content is first appended whole as a journal
// (file_journal.h) and flushed, then written over the start of the file, and the file is cut
// to its length and flushed. A reader takes the content from a complete journal at the end of
// a file, so the file reads as the old content until the journal is complete and as the new
// one from then on. Another program that reads the file without knowing the journal may see a
// part-written start while it is being rewritten in place, or after a kill in that moment.
#pragma once

#include <string_view>

#include "base/error.h"

namespace et {

// Replaces the content of the file at `path` with `text`. `path` names the file itself: a
// symbolic link there is replaced, not followed (trusted_link.h finds the file a link stands
// for). A new file gets mode 0600. The new file of an atomic replacement, ".<name>.new" in
// the same folder, is made exclusively and without following links, so nothing planted under
// that name is ever written through; one left there by a writer that was killed is removed
// and the name taken again, which is safe only while writers of `path` exclude each other (the
// caller's lock).
//
// Failures before anything is written read "open <path>: <system text>" (the open of the file
// itself when it is rewritten in place). Those after read "<writer>: <step> <path>: <system
// text>" (stat, chown, chmod, write, fsync, rename, truncate, and the folder's open and fsync),
// `writer` naming what was being written. After a failed atomic replacement the new file is
// removed and the old one is as it was; after a failed rewrite in place the file reads as the
// old content, or as the new one once its journal was complete.
Status replaceFile(std::string_view path, std::string_view text, std::string_view writer);

}  // namespace et
