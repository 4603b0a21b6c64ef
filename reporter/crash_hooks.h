// The hooks through which crashes of the main thread reach the client: a terminate handler for
// uncaught C++ exceptions and handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Each
// crash is reported at most once per process, waits at most the flush time-out for delivery,
// and is then handed on unchanged: to the previous terminate handler, or to the previous signal
// disposition, so that the exit status, diagnostics and core dump are the crash's own.
// Crashes of other threads, crashes while capture is off, and crashes with no client are
// handed on at once.
//
// The signal handler runs on an alternate stack (installed at arming when the thread has none)
// and does only async-signal-safe work: it reads the thread id and the clock, copies the
// signal's registers into the record the client allocated at start, writes to the client's
// queue pipe, polls its answer pipe, restores the previous disposition with sigaction and
// re-raises. It allocates nothing, takes no lock and calls no library code beyond those system
// calls; walking the stack, symbolizing and sending all happen on the worker, which reads the
// stopped thread's stack while the handler waits.
#pragma once

#include <exception>

#include "reporter/client.h"

namespace reporter {

// Installs the hooks for the calling thread, the run's main thread, until the process ends.
// `client` may be null (the client did not start); `enabled` is read at each crash.
void armCrashHooks(Client* client, const bool* enabled);

// Reports `crash`, an exception in flight on the main thread, and waits for delivery. Does
// nothing when a crash was already taken or the caller is not the armed main thread.
void reportException(const std::exception_ptr& crash);

}  // namespace reporter
