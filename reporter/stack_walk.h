// The stack of a thread of this process, walked from registers saved at a crash while that
// thread waits, and named frame by frame. Unwinding (the modules' call-frame information) and
// symbolization (symbol tables, DWARF line information, separate debug files) come from libdw,
// which is loaded the first time a stack is walked: a run that never crashes never maps it.
// Memory is read through /proc/self/mem, so a damaged stack ends the walk instead of faulting.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "reporter/event.h"

namespace reporter {

// The frames of thread `tid`, innermost first, at most `maxFrames`, with their names, files
// and lines where the debug information has them (package and in-app are the caller's to
// decide: code_ranges.h). `context` holds the thread's registers; the stack they point into
// must not change during the walk.
et::Result<std::vector<Frame>> walkStack(const ucontext_t& context, pid_t tid, size_t maxFrames);

// The instruction address held in `context`.
uintptr_t contextAddress(const ucontext_t& context);

}  // namespace reporter
