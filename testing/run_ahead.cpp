/*
 * Pins the thread to one CPU, then sets SCHED_FIFO priority 1. The affinity stays set when only
 * the priority is refused.
 */
#include "testing/run_ahead.h"

#include <pthread.h>
#include <sched.h>

namespace et::test {

bool runAheadOn(std::thread& thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_param param{};
  param.sched_priority = 1;
  return ::pthread_setaffinity_np(thread.native_handle(), sizeof set, &set) == 0 &&
         ::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param) == 0;
}

}  // namespace et::test
