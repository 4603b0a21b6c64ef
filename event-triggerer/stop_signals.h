// Holding back the signals that stop a run (SIGTERM, SIGINT and SIGHUP: a service manager's
// stop, its time limit, a shutdown, a terminal) from the moment the run sends what it cannot
// take back until its state is stored, so that a stop in between does not lose the store and
// make the next run send the same windows again. Once the store is done they are let through,
// and one that came meanwhile ends the process then, as it would have. SIGKILL, and a service
// manager's time limit for a stop, remain the backstop.
#pragma once

#include <signal.h>

namespace et {

class StopSignals {
 public:
  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { release(); }

  // Blocks the three signals in the calling thread, the process's only thread that takes them
  // (the crash reporter's worker blocks every signal); a second call does nothing.
  void hold();
  // Restores the signal mask that hold() found; does nothing when they are not held.
  void release();

 private:
  bool held_ = false;
  sigset_t previous_;
};

}  // namespace et
