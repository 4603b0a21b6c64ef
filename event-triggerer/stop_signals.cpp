#include "event-triggerer/stop_signals.h"

#include <pthread.h>

namespace et {

void StopSignals::hold() {
  if (held_) return;
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGTERM);
  ::sigaddset(&stop, SIGINT);
  ::sigaddset(&stop, SIGHUP);
  held_ = ::pthread_sigmask(SIG_BLOCK, &stop, &previous_) == 0;
}

void StopSignals::release() {
  if (!held_) return;
  held_ = false;
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace et
