#include "event-triggerer/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace et {
namespace {

// A stop signal that comes while they are held waits, and ends the process once they are let
// through; one that comes before they are held, or after, ends it at once.
TEST(StopSignals, HeldUntilReleasedThenTheyEndTheProcess) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          StopSignals held;
          held.hold();
          held.hold();
          ::kill(::getpid(), signal);
          std::fputs("still running", stderr);
          held.release();
          std::fputs("after the release", stderr);
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), "^still running$")
        << signal;
    EXPECT_EXIT(
        {
          StopSignals held;
          ::kill(::getpid(), signal);
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), "")
        << signal;
  }
  // The mask that hold() found comes back: a signal the caller had blocked stays blocked.
  EXPECT_EXIT(
      {
        sigset_t term;
        ::sigemptyset(&term);
        ::sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
        {
          StopSignals held;
          held.hold();
        }
        ::kill(::getpid(), SIGTERM);
        ::_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace et
