#include "event-triggerer/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "testing/temp_dir.h"

namespace et {
namespace {

// The signals whose default action is to ignore them, or to stop or go on, and the two that
// nothing can hold.
const std::set<int> kNotEnding = {SIGCHLD, SIGCONT, SIGURG,  SIGWINCH, SIGTSTP,
                                  SIGTTIN, SIGTTOU, SIGKILL, SIGSTOP};
// The crash reporter's, and the two that main ignores.
const std::set<int> kNotHeld = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ};

// Every signal there is, but those that the C library keeps for itself (from 32 up to SIGRTMIN).
std::set<int> everySignal() {
  std::set<int> all;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal < 32 || signal >= SIGRTMIN) all.insert(signal);
  }
  return all;
}

// In a child that `signal` ends: the signal's default action (a sanitizer's runtime takes the
// crash signals), and no core file left in the test's folder.
void defaultActionWithoutCore(int signal) {
  ::signal(signal, SIG_DFL);
  const struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// Held: exactly the signals whose default action ends the process, but for the crash
// reporter's and the two that main ignores.
TEST(StopSignals, EverySignalThatWouldEndTheRunButTheCrashSignals) {
  const sigset_t held = StopSignals::signals();
  for (const int signal : everySignal()) {
    const bool wanted = !kNotEnding.contains(signal) && !kNotHeld.contains(signal);
    EXPECT_EQ(::sigismember(&held, signal) == 1, wanted) << ::strsignal(signal);
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU, SIGRTMIN, SIGRTMAX})
    EXPECT_TRUE(::sigismember(&held, signal)) << ::strsignal(signal);
}

// A signal that comes while they are held waits, and ends the process once they are let
// through; one that comes before they are held, or after, ends it at once. A crash signal is
// never held.
TEST(StopSignals, HeldUntilReleasedThenTheyEndTheProcess) {
  const sigset_t held = StopSignals::signals();
  for (const int signal : everySignal()) {
    if (kNotEnding.contains(signal) || signal == SIGPIPE || signal == SIGXFSZ) continue;
    const bool isHeld = ::sigismember(&held, signal) == 1;
    EXPECT_EXIT(
        {
          defaultActionWithoutCore(signal);
          StopSignals stop;
          stop.hold();
          stop.hold();
          ::kill(::getpid(), signal);
          std::fputs("still running", stderr);
          stop.release();
          std::fputs("after the release", stderr);
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), isHeld ? "^still running$" : "^$")
        << ::strsignal(signal);
    if (!isHeld) continue;
    EXPECT_EXIT(
        {
          defaultActionWithoutCore(signal);
          StopSignals stop;
          ::kill(::getpid(), signal);
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), "")
        << ::strsignal(signal);
  }
  // The mask that hold() found comes back: a signal the caller had blocked stays blocked.
  EXPECT_EXIT(
      {
        sigset_t term;
        ::sigemptyset(&term);
        ::sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
        {
          StopSignals stop;
          stop.hold();
        }
        ::kill(::getpid(), SIGTERM);
        ::_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A SIGQUIT held and let through ends the process as SIGQUIT does: the parent sees that signal,
// and the process dumps its core where the system lets it (a core file in the process's folder,
// when no core limit or pipe to a collector is in the way).
TEST(StopSignals, AHeldQuitDumpsItsCoreOnceLetThrough) {
  std::string pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
  const test::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit core = {64 << 20, 64 << 20};
    const bool dumps = ::chdir(dir.path().c_str()) == 0 && ::setrlimit(RLIMIT_CORE, &core) == 0;
    StopSignals stop;
    stop.hold();
    ::kill(::getpid(), SIGQUIT);
    stop.release();
    ::_exit(dumps ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
#if !defined(__SANITIZE_ADDRESS__)  // whose runtime turns core dumps off
  if (!pattern.empty() && pattern[0] != '|' && pattern[0] != '/') {
    EXPECT_TRUE(WCOREDUMP(status)) << "core pattern " << pattern;
  }
#endif
}

}  // namespace
}  // namespace et
