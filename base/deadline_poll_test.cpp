/*
 * Tests pollTimeoutMs rounding and clamping on a table, then pollUntil on a pipe. Data already
 * written is reported at once, and a past deadline returns 0 without polling. A steady stream of
 * signals from another thread does not end the wait before its deadline.
 */
#include "base/deadline_poll.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include "base/clock.h"

namespace et {
namespace {

TEST(PollTimeoutMs, RoundsUpToWholeMillisecondsAndClampsToAnInt) {
  constexpr int64_t kMs = 1'000'000;
  struct Case {
    int64_t leftNs;
    int ms;
  } cases[] = {
      {-1, 0},
      {0, 0},
      {1, 1},  // a last fraction is waited for, not spun away
      {kMs - 1, 1},
      {kMs, 1},
      {kMs + 1, 2},
      {1'500 * kMs, 1'500},
      {int64_t{INT_MAX} * kMs, INT_MAX},
      {int64_t{INT_MAX} * kMs + 1, INT_MAX},
      {INT64_MAX, INT_MAX},  // no overflow on the way
  };
  // For example, kMs + 1 ns is one nanosecond over a millisecond and rounds up to 2.
  for (const Case& c : cases)
    EXPECT_EQ(pollTimeoutMs(c.leftNs), c.ms) << c.leftNs;
}

class PollUntilTest : public testing::Test {
 protected:
  // pipe_[0] is the read end that readable() watches, and the tests write to pipe_[1].
  PollUntilTest() { EXPECT_EQ(::pipe(pipe_), 0); }
  ~PollUntilTest() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  pollfd readable() const { return {.fd = pipe_[0], .events = POLLIN, .revents = 0}; }

  int pipe_[2] = {-1, -1};
};

TEST_F(PollUntilTest, ReadyAtOnceOrNothingOncePastTheDeadline) {
  ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
  pollfd fd = readable();
  EXPECT_EQ(pollUntil(&fd, 1, monotonicNs() + 10 * kNsPerSec), 1);
  EXPECT_NE(fd.revents & POLLIN, 0);
  // A deadline already gone ends the wait without a look, ready or not.
  fd = readable();
  EXPECT_EQ(pollUntil(&fd, 1, monotonicNs() - 1), 0);
  // revents stays 0 because poll was never called, even though the pipe still holds the byte.
  EXPECT_EQ(fd.revents, 0);
}

std::atomic<int> interruptions{0};
// Runs on the waiting thread each time the signaller's SIGUSR1 arrives.
void countInterruption(int) {
  interruptions.fetch_add(1);
}

TEST_F(PollUntilTest, SignalsDoNotEndTheWaitBeforeTheDeadline) {
  // Without SA_RESTART, and poll(2) is never restarted anyway: each signal cuts it short.
  struct sigaction counting {};
  counting.sa_handler = countInterruption;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &counting, &saved), 0);
  interruptions = 0;
  // Signals are aimed at this thread so that they interrupt its poll.
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    // Sends one signal about every millisecond through the 50 ms wait.
    while (!done.load()) {
      ::pthread_kill(waiter, SIGUSR1);
      ::usleep(1'000);
    }
  });

  pollfd fd = readable();
  const int64_t deadline = monotonicNs() + 50'000'000;
  const int ready = pollUntil(&fd, 1, deadline);
  const int64_t ended = monotonicNs();
  // done is set only after the wait returns, so signals keep arriving for its whole length.
  done = true;
  signaller.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_EQ(ready, 0);
  EXPECT_GE(ended, deadline);
  // Confirms the wait really was interrupted, so the test shows pollUntil resuming and not an
  // undisturbed poll.
  EXPECT_GT(interruptions.load(), 0);
}

}  // namespace
}  // namespace et
