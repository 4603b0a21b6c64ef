// The trigger state: for each event and target, the Unix time of the pair's last trigger.
// Owns the lastTrigger record and the reading of the state file. This is the store's read half
// (the library et_store_read): nothing in it creates, writes, locks or renames a file, so a
// reader that must not change anything (the status program) links it alone. The command's own
// read, which creates a missing file, and the writer are the write half's
// (last_trigger_writer.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace et {

using targetTimes = std::map<std::string, int64_t, std::less<>>;  // target -> Unix seconds
// event -> targets; an event read as null has no target map (std::nullopt).
using lastTrigger = std::map<std::string, std::optional<targetTimes>, std::less<>>;

// A state as it was read, with what the read found of the very file it was read from.
struct StoredState {
  lastTrigger state;
  ClockTime modified;  // the file's modification time
  // The file ends in a journal that no store completed (journal.h): a run was stopped between
  // preparing its store and committing it, so `modified` may be that run's, which stored
  // nothing. `storedBefore` is then the time of the store before it, as the journal recorded
  // it.
  bool unfinishedStore = false;
  ClockTime storedBefore;
  // The state was read from the file's bytes before this offset alone: what follows is what a
  // rewrite in place cut short left (a part of its journal, or zero bytes where a crash lost the
  // data of its append), which the next store removes.
  std::optional<uint64_t> leftoverAt;
  // The file holds no content of its own: it is empty, or holds only a journal that no store
  // completed or the zeros that a crash left of one. Every store writes a document, so no run has
  // stored a state in it: it was made empty (by the read of a run that then failed, or by hand
  // before any run) at `lastStore()`.
  bool empty = false;
  // The file itself, links resolved, and its status when the read opened it: what the store
  // that replaces it starts from.
  std::string file;
  struct stat status {};

  // When the state was last stored: `modified`, or `storedBefore` after an unfinished store.
  ClockTime lastStore() const { return unfinishedStore ? storedBefore : modified; }
};

// Reads the state file at `path`, behind trusted symbolic links (trusted_link.h), as the
// command's read does, but only reads. A file missing from its folder is not created and gives
// nothing: no pair has fired yet, and the next run creates it. A missing folder is an error, as
// it is for the command. A file that holds no document gives the empty state.
Result<std::optional<StoredState>> readLastTriggerIfPresent(std::string_view path);

// Whether the file may change while it is read: the command reads under the state lock; a
// reader without it (the status program) may meet a rewrite in place half-way.
enum class Readers { Locked, Unlocked };

// The state in the file `fd` at `path` (the file itself, links resolved), just opened for
// reading, whose status when it was opened is `st`; `fd` stays open. An unlocked reader that
// finds the file changed while it read reads again, so that the state and the time are those of
// one content (a rename of a new file over the path leaves the open file as it was; a rewrite in
// place changes it). The command's read (last_trigger_writer.h) opens the file and reads it with
// this.
Result<StoredState> readStateFile(int fd, const std::string& path, struct stat st, Readers readers);

// Decodes the text of a state file as the readers decode the content of the file.
Result<lastTrigger> decodeLastTrigger(std::string_view text);

}  // namespace et
