// Storing the trigger state: the exact text of the state file (doc/state_format.md) and the
// replacement of the file's content with it, so that the file holds the old state or the new
// one whatever happens part-way (store/replace_file.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/last_trigger.h"

namespace et {

// Replaces the content of the state file at `path` with `state`. A trusted symbolic link at
// `path` stays, and the file it stands for is replaced (store/trusted_link.h).
Status writeLastTrigger(std::string_view path, const lastTrigger& state);

// The exact text that writeLastTrigger stores for `state`.
Result<std::string> encodeLastTrigger(const lastTrigger& state);

}  // namespace et
