// Keeps overlapping runs apart: an exclusive lock on the state directory, held from before the
// state is read until the process exits, so that a second run waits for the first and never
// reads a state that is about to be replaced. The wait is bounded: a run that is stuck while
// it holds the lock (a disk that stopped answering) must not stop every later run for good,
// nor pile them up behind it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace et {

// Waits until this process holds the lock on `dir`, at most `timeoutNs`; the lock is released
// when the process ends. Fails with "another run holds the lock on <dir>; gave up after
// <time>" when the time passes. A directory that cannot be opened, or a lock that the system
// refuses outright, is not locked and is no failure here: the read that follows reports why.
Status lockStateDir(std::string_view dir, int64_t timeoutNs);

}  // namespace et
