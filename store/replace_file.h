// Replacing the state file's content whole, so that a full disk, a crash or a kill at any point
// leaves either the old content or the new one, never a mixture or a stump, and so that the
// file stays the same file to everyone else: its owner, group, mode, ACL and other extended
// attributes, and its other hard links, are kept.
//
// A replacement has two steps, around what the caller must do only once the replacement is
// sure to be possible (the run's sends). Preparing it does, or reserves the room for, everything
// that can fail for a reason that lasts: a file that cannot be written, a full disk, a quota, a
// file-size limit. Committing it then writes only into what was prepared; aborting it leaves
// the file reading as it did, with its modification time (see abort()).
//
// Where it can, the replacement is atomic. Prepared: the new content goes to a new file beside
// the old one, which is given the old one's owner, group, mode and extended attributes and
// flushed, and the folder held open. Committed: the new file is renamed over the old one and the
// folder flushed. Where the new file cannot take the old one's place (the folder refuses a new
// file, being read-only or immutable; something that cannot be removed stands at the new file's
// name; the owner or the group cannot be given to it, the process lacking the capability; an
// extended attribute cannot be copied; the file has other hard links, which a rename would leave
// with the old content; the file is immutable or append-only, or is itself a mount point, which
// a rename cannot replace), the file is rewritten in place.
// Prepared: the file is opened for writing and the journal of the new content appended and
// flushed, not yet complete (journal.h). Committed: the journal is completed and flushed, the
// new content written over the start of the file, and the file cut to its length and flushed.
// A reader takes the content from a complete journal at the end of a file, so the file reads as
// the old content until the commit completes the journal, and as the new one from then on.
// Another program that reads the file without knowing the journal may see a part-written start
// while it is being rewritten in place, or after a kill in that moment.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace et {

// The file that a replacement replaces, as it was found.
struct FileToReplace {
  std::string path;                // the file itself: a symbolic link there is replaced
  std::optional<struct stat> old;  // its status (nothing: no regular file there)
  ClockTime lastStore;             // when it was last stored, which a failed replacement keeps
  // Where its content ends when bytes follow that are no part of it (what a rewrite in place cut
  // short left): a rewrite in place cuts them away first.
  std::optional<uint64_t> leftoverAt = std::nullopt;
  // The file's folder, open already (the state lock holds it open), or -1. An atomic replacement
  // flushes its rename through it rather than opening the folder again; it stays the caller's.
  int folder = -1;
};

// What a prepared replacement holds until it is committed or aborted (replace_file.cpp).
struct ReplacementState;

// A replacement that prepareReplacement made ready. Committed or aborted once; one that is
// neither when it goes away is aborted.
class PreparedReplacement {
 public:
  PreparedReplacement(PreparedReplacement&&) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&&) noexcept;
  ~PreparedReplacement();

  // Stores the new content. After a failure the file reads as the old content (a journal
  // whose end line could not be written is cut away again, as abort() does), or as the new one
  // where the failure came once the content was stored: the folder's flush after the rename,
  // or a flush or write after the journal was complete, which is then left as it stands for
  // the next replacement to finish.
  Status commit();
  // Leaves the file with its old content and modification time (rewritten in place by a process
  // that may not set that time, its journal stays, not complete, and says when the file was
  // last stored).
  void abort();

 private:
  friend Result<PreparedReplacement> prepareReplacement(const FileToReplace&, std::string,
                                                        std::string_view);
  explicit PreparedReplacement(std::unique_ptr<ReplacementState> state);

  std::unique_ptr<ReplacementState> state_;
};

// Prepares the replacement of `file`'s content with `text`. A new file gets mode 0600. The new
// file of an atomic replacement, ".<name>.new" in the same folder, is made exclusively and
// without following links, so nothing planted under that name is ever written through; one left
// there by a writer that was killed is removed and the name taken again, which is safe only
// while writers of the file exclude each other (the caller's lock). What cannot be removed from
// that name (a folder, an immutable file, a mount point) is left where it is, and the file is
// rewritten in place. A rewrite in place first finishes or removes what a rewrite killed before
// it left at the file's end.
//
// Failures before anything is written read "open <path>: <system text>" (the open of the file
// itself when it is rewritten in place), or "unlink <new file>: <system text>" where something
// stands at the new file's name and the file cannot be rewritten in place either (there is no
// file, or it cannot be opened for writing). Those after read "<writer>: <step> <path>: <system
// text>" (stat, chown, chmod, read, write, fsync, truncate, rename, and the folder's open and
// fsync), `writer` naming what was being written. After a failed preparation the file is as it
// was; the modification time of a file rewritten in place is put back where the process may
// set it (a file of its own, or with CAP_FOWNER).
Result<PreparedReplacement> prepareReplacement(const FileToReplace& file, std::string text,
                                               std::string_view writer);

// The whole replacement of the file at `path` (the file itself, as for FileToReplace) in one
// step: prepared from what is at `path` now, then committed.
Status replaceFile(std::string_view path, std::string_view text, std::string_view writer);

}  // namespace et
