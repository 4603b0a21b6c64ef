// What a check that may not read the state tells the operator to do about it. The state is
// root's alone unless an operator lets a group read it, and a state file that the runs make
// anew (the first run, or the next after it was removed) is made 0600 whatever its folder, so
// a monitor's check meets "permission denied" until someone acts: its line says how.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// The hint that follows the error of a check whose read of the state at `path` failed with
// `error`: "; ..." for a refused access (EACCES), from what can be looked at of the file; empty
// for any other failure.
std::string accessHint(std::string_view path, const Error& error);

// The same from the state file's status, where the check's user may look at it (nothing where
// it may not even reach it).
std::string accessHint(const std::optional<struct stat>& state);

}  // namespace et
