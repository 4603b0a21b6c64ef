// Reading the trigger state together with when runs last stored it, for the status program:
// the state file's modification time; where there is no state file, the later of its folder's
// birth and the program's install; where it is empty, the later of its making and the install.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "event-triggerer-status/report.h"
#include "store/last_trigger.h"

namespace et {

// The state at `path` as readLastTriggerIfPresent reads it (nothing: no state file), and when
// runs stored it, taken from the very file that was read. `installedProgram` is the program's
// own file (kInstalledProgramPath), whose status change time is its install.
struct StateRead {
  std::optional<lastTrigger> state;
  StoreTime store;
};
Result<StateRead> readStateAndStoreTime(std::string_view path, std::string_view installedProgram);

}  // namespace et
