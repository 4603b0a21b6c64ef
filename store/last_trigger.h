// The trigger state: for each event and target, the Unix time of the pair's last trigger.
// Owns the lastTrigger record and the reading of the state file, which the first read creates
// empty; last_trigger_writer.h stores it. A reader that must not change anything (the status
// program) needs this half alone.
#pragma once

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

// Reads the state file at `path` (the command passes kLastTriggerPath), creating it empty with
// mode 0600 when it is missing. A file that holds no document gives the empty state.
Result<lastTrigger> readLastTrigger(std::string_view path);

// A state as it was read, with the modification time of the very file it was read from.
struct StoredState {
  lastTrigger state;
  ClockTime modified;
};

// Reads the state file at `path` as readLastTrigger does, but only reads. A file missing from
// its folder is not created and gives nothing: no pair has fired yet, and the next run creates
// it. A missing folder is an error, as it is for readLastTrigger.
Result<std::optional<StoredState>> readLastTriggerIfPresent(std::string_view path);

// Decodes the text of a state file; readLastTrigger without the file.
Result<lastTrigger> decodeLastTrigger(std::string_view text);

}  // namespace et
