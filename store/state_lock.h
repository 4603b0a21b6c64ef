// Keeps overlapping runs apart: an exclusive lock on the state directory, held from before the
// state is read until the process exits, so that a second run waits for the first and never
// reads a state that is about to be replaced. The wait is bounded: a run that is stuck while
// it holds the lock (a disk that stopped answering) must not stop every later run for good,
// nor pile them up behind it. The lock fails closed: a run that cannot take it for any other
// reason does not go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// The lock as lockStateDir left it: held until the process ends, or not taken because the
// folder could not be opened (missing, not a folder, no permission to read it), `notTaken`
// saying why ("open <dir>: no such file or directory"). In that case the read of the state
// that follows fails too, as a rule, with the error texts it has for such a folder; a run
// whose read succeeds all the same must end with `notTaken`.
struct StateLock {
  std::optional<Error> notTaken;
  std::string dir;  // the folder locked
  int fd = -1;      // its descriptor, which holds the lock (-1 when not taken)
};

// Waits until this process holds the lock on `dir`, at most `timeoutNs`. Fails with "another
// run holds the lock on <dir>; gave up after <time>" when the time passes, with "flock <dir>:
// <system text>" when the system refuses the lock ("no locks available", a folder on NFS
// without its lock manager), and with "open <dir>: <system text>" when the folder cannot be
// opened for a reason other than those of StateLock::notTaken.
Result<StateLock> lockStateDir(std::string_view dir, int64_t timeoutNs);

}  // namespace et
