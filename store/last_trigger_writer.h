// The command's side of the state file, the store's write half (the library et_store_write,
// which the status program never links): the read that creates a missing file, the exact text
// of the state file (doc/state_format.md) and the replacement of the file's content with it,
// so that the file holds the old state or the new one whatever happens part-way
// (replace_file.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/last_trigger.h"

namespace et {

// Reads the state file at `path` (the command passes kLastTriggerPath), behind trusted
// symbolic links, creating it empty with mode 0600 when it is missing from its folder. A file
// that holds no document gives the empty state.
Result<lastTrigger> readLastTrigger(std::string_view path);

// Replaces the content of the state file at `path` with `state`. A trusted symbolic link at
// `path` stays, and the file it stands for is replaced (store/trusted_link.h).
Status writeLastTrigger(std::string_view path, const lastTrigger& state);

// The exact text that writeLastTrigger stores for `state`.
Result<std::string> encodeLastTrigger(const lastTrigger& state);

}  // namespace et
