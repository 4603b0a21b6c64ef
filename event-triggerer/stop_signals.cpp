#include "event-triggerer/stop_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace et {

sigset_t StopSignals::signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                           SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    ::sigaddset(&set, signal);
  }
#ifdef SIGSTKFLT
  ::sigaddset(&set, SIGSTKFLT);
#endif
  // SIGRTMIN is the first that the C library leaves to programs: it keeps those below for its
  // threads.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    ::sigaddset(&set, signal);
  return set;
}

void StopSignals::hold() {
  if (held_) return;
  const sigset_t stop = signals();
  held_ = ::pthread_sigmask(SIG_BLOCK, &stop, &previous_) == 0;
}

void StopSignals::release() {
  if (!held_) return;
  held_ = false;
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace et
