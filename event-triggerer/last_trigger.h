// The trigger state: for each event and target, the Unix time of the pair's last trigger.
// Owns the lastTrigger record, its reader and its writer. The state file is created empty by
// the first read and replaced whole by each write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

using targetTimes = std::map<std::string, int64_t, std::less<>>;  // target -> Unix seconds
// event -> targets; an event read as null has no target map (std::nullopt).
using lastTrigger = std::map<std::string, std::optional<targetTimes>, std::less<>>;

// Reads the state file at `path` (the command passes kLastTriggerPath), creating it empty with
// mode 0600 when it is missing. A file that holds no document gives the empty state.
Result<lastTrigger> readLastTrigger(std::string_view path);

// Reads the state file at `path` as readLastTrigger does, but only reads. A file missing from
// its folder is not created and gives nothing: no pair has fired yet, and the next run creates
// it. A missing folder is an error, as it is for readLastTrigger.
Result<std::optional<lastTrigger>> readLastTriggerIfPresent(std::string_view path);

// Decodes the text of a state file; readLastTrigger without the file.
Result<lastTrigger> decodeLastTrigger(std::string_view text);

// Replaces the state file at `path` with `state`, so that it holds either the old or the new
// content whatever happens part-way.
Status writeLastTrigger(std::string_view path, const lastTrigger& state);

// The exact text that writeLastTrigger stores for `state`.
Result<std::string> encodeLastTrigger(const lastTrigger& state);

}  // namespace et
