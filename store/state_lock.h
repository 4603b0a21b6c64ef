// Keeps overlapping runs apart: an exclusive lock, held from before the state is read until the
// process exits, so that a second run waits for the first and never reads a state that is about
// to be replaced, nor makes a missing one at the same time. The wait is bounded: a run that is
// stuck while it holds the lock (a disk that stopped answering) must not stop every later run
// for good, nor pile them up behind it. The lock fails closed: a run that cannot take it for
// any other reason does not go on.
//
// The lock is a file of its own in the state's folder, made by the first run with mode 0600,
// which only the runs' user may open. flock(2) asks for nothing but a descriptor, so a lock on
// anything that a reader of the state may open (the folder, which a monitors' group may read;
// the state itself) could be taken by that reader, and held for as long as it likes, while
// every run waited for it. A lock file that others than that user could open, or that belongs
// to another user, is refused rather than used.
//
// Runs of the releases before locked the folder itself, and during an upgrade one of them may
// still be running: a run takes the folder's lock too, once it holds the lock file. It waits for
// the folder while a process of its own user holds it, as such a run would, or while it cannot
// tell, and goes on without it where only other users' processes hold it, or processes that
// took it and have ended (lock_holders.h): those are readers, which no run of any release can
// get past. Where the lock file is missing and the folder refuses a new file (read-only,
// immutable, or one the runs may not write, where the state is rewritten in place), the
// folder's lock is the run's lock, waited for whoever holds it, as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// Where the lock is: the state's folder, the lock file in it, and where the system's processes
// are seen (the command passes kStateDir, kStateLockPath and "/proc").
struct StateLockPlace {
  std::string_view dir;
  std::string_view file;
  std::string_view proc;
};

// The lock as lockState left it: held until the process ends, or not taken because the folder
// could not be opened (missing, not a folder, no permission to read it), `notTaken` saying why
// ("open <dir>: no such file or directory"). In that case the read of the state that follows
// fails too, as a rule, with the error texts it has for such a folder; a run whose read
// succeeds all the same must end with `notTaken`.
struct StateLock {
  std::optional<Error> notTaken;
  std::string dir;  // the folder locked
  // The folder, held open (-1 when not taken); it holds the folder's lock where that was taken.
  int folder = -1;
  // The lock file, which holds the run's lock; -1 where the folder's lock is the run's lock.
  int file = -1;
};

// Waits until this process holds the lock of `place`, at most `timeoutNs` in all. Fails with
// "another run holds the lock on <file>; gave up after <time>" (or "... on <dir> ...", the folder
// being held by a process of the runs' user, or being the run's lock) when the time passes; with
// "flock <path>: <system text>" when the system refuses a lock ("no locks available", a folder
// on NFS without its lock manager); with "open <file>: lock file not used: it belongs to user
// <uid>" or "... others than its owner may open it (mode 0644)" for a lock file that others
// could take; and with "open <path>: <system text>" when the lock file, or the folder for a
// reason other than those of StateLock::notTaken, cannot be opened.
Result<StateLock> lockState(const StateLockPlace& place, int64_t timeoutNs);

}  // namespace et
