// The command's side of the state file, the store's write half (the library et_store_write,
// which the status program never links): the read that creates a missing file, the exact text
// of the state file (doc/state_format.md), and the store of a new state in the file, prepared
// before the run sends and committed after, so that the file holds the old state or the new
// one whatever happens part-way (replace_file.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/last_trigger.h"
#include "store/replace_file.h"
#include "store/state_lock.h"

namespace et {

// Reads the state file at `path` (the command passes kLastTriggerPath), behind trusted
// symbolic links, creating it empty with mode 0600 when it is missing from its folder. A file
// that holds no document gives the empty state. What the read found of the file (the file
// itself, its status) goes with the state, so that the store that replaces it does not follow
// its links again nor look up its owner, mode and links.
Result<StoredState> readLastTrigger(std::string_view path);

// Prepares the store of `state` in the file that `read` came from, under `lock`: its text
// (encodeLastTrigger) ready to take the file's place, or the error that keeps it from doing so,
// before anything is sent. A file in the locked folder itself (no link led elsewhere) has its
// folder flushed through the descriptor that the lock holds open. Its failures read as those of
// replace_file.h, the writer being "yaml: write error" ("yaml: write error: write <path>: no
// space left on device").
Result<PreparedReplacement> prepareStore(const StoredState& read, const lastTrigger& state,
                                         const StateLock& lock);

// Replaces the content of the state file at `path` with `state` in one step: the file looked
// at, the store prepared and committed. A trusted symbolic link at `path` stays, and the file
// it stands for is replaced (trusted_link.h).
Status writeLastTrigger(std::string_view path, const lastTrigger& state);

// The exact text that a store writes for `state`.
Result<std::string> encodeLastTrigger(const lastTrigger& state);

// The same text, made by libyaml's emitter whatever the names. encodeLastTrigger writes a state
// whose names are all bare ASCII letters, digits and underscores without the emitter; the tests
// and the fuzz targets hold the two to the same bytes.
Result<std::string> emitLastTrigger(const lastTrigger& state);

}  // namespace et
