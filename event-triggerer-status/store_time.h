// Reading the trigger state together with when runs last stored it, for the status program:
// the state file's modification time, or, where there is no state file, the last change of its
// folder.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "event-triggerer-status/report.h"
#include "store/last_trigger.h"

namespace et {

// The state at `path` as readLastTriggerIfPresent reads it (nothing: no state file), and when
// runs stored it, taken from the very file that was read.
struct StateRead {
  std::optional<lastTrigger> state;
  StoreTime store;
};
Result<StateRead> readStateAndStoreTime(std::string_view path);

}  // namespace et
