// Holding back the signals that would end a run from the moment it sends what it cannot take
// back until its state is stored, so that a stop in between does not lose the store and make
// the next run send the same windows again. Held are SIGTERM, SIGINT and SIGHUP (a service
// manager's stop, its time limit, a shutdown, a terminal) and every other signal whose default
// action ends the process, with or without a core: SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU
// (a CPU time limit's warning), SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time
// signals that the C library leaves to programs. Once the store is done they are let through,
// and one that came meanwhile ends the process then, as it would have (a SIGQUIT dumping its
// core). Not held: the signals of a fault of the process itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS), which the crash reporter takes as they come; SIGPIPE and
// SIGXFSZ, which main ignores; SIGKILL and SIGSTOP, which nothing can hold. SIGKILL, a service
// manager's time limit for a stop and a CPU time limit's hard limit remain the backstop.
#pragma once

#include <signal.h>

namespace et {

class StopSignals {
 public:
  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { release(); }

  // The signals that hold() blocks.
  static sigset_t signals();

  // Blocks them in the calling thread, the process's only thread that takes them (the crash
  // reporter's worker blocks every signal); a second call does nothing.
  void hold();
  // Restores the signal mask that hold() found; does nothing when they are not held.
  void release();

 private:
  bool held_ = false;
  sigset_t previous_;
};

}  // namespace et
