// Keeps overlapping runs apart: an exclusive lock on the state directory, held from before the
// state is read until the process exits, so that a second run waits for the first and never
// reads a state that is about to be replaced.
#pragma once

#include <string_view>

namespace et {

// Blocks until this process holds the lock on `dir`. The lock is released when the process
// ends. A directory that cannot be opened is not locked: the read that follows reports why.
void lockStateDir(std::string_view dir);

}  // namespace et
