#include "event-triggerer/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace et {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kDelay = 300 * kSec;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t L = 1'700'000'000;
constexpr uint32_t kLongest = 4294967295u;

// A clock reading `offsetNs` after second `base`.
ClockTime at(int64_t base, int64_t offsetNs) {
  return {base + offsetNs / kSec, offsetNs % kSec};
}

TEST(Schedule, DueDecisions) {
  struct Case {
    const char* what;
    ClockTime clock;
    int64_t delay;
    int64_t stored;
    uint32_t period;
    int64_t S;
    bool due;
  } cases[] = {
      {"elapsed 599.4 s of 600", at(L, 899'400 * kMs), kDelay, L, 600, 599, false},
      {"elapsed 600.2 s of 600", at(L, 900'200 * kMs), kDelay, L, 600, 600, true},
      {"exactly the period", at(L, 900 * kSec), kDelay, L, 600, 600, true},
      {"period less 1 ms", at(L, 899'999 * kMs), kDelay, L, 600, 599, false},
      {"period less 1 s 999 ms", at(L, 898'001 * kMs), kDelay, L, 600, 598, false},
      {"no delay", at(L, 600 * kSec), 0, L, 600, 600, true},
      {"stored 0.5 s ahead, period 0", at(L, 300'500 * kMs), kDelay, L + 1, 0, 0, true},
      {"stored 1.5 s ahead, period 0", at(L, 300'500 * kMs), kDelay, L + 2, 0, -1, false},
      {"stored exactly 1 s ahead", at(L, 300 * kSec), kDelay, L + 1, 0, -1, false},
      {"stored far in the past saturates", at(L, 0), kDelay, kMin, 4294967295u, kMax / kSec, true},
      {"stored far in the future saturates", at(L, 0), kDelay, kMax, 0, kMin / kSec, false},
      {"never triggered, period beyond now", at(L, 0), kDelay, 0, 4294967295u, L - 300, false},
      {"never triggered, ordinary period", at(L, 0), kDelay, 0, 600, L - 300, true},
      {"negative delay puts T after the clock", at(L, 0), -300 * kSec, L, 600, 300, false},
      {"negative delay, due", at(L, 300 * kSec), -300 * kSec, L, 600, 600, true},
  };
  for (const Case& c : cases) {
    const Decision d = decide(c.clock, c.delay, c.stored, c.period);
    EXPECT_EQ(d.S, c.S) << c.what;
    EXPECT_EQ(d.due, c.due) << c.what;
  }
}

TEST(Schedule, WindowsJoinWithoutGapOrOverlap) {
  // Stored L: the window starts one second after it and ends at Ts.
  Decision d = decide(at(L, 900'200 * kMs), kDelay, L, 600);
  ASSERT_TRUE(d.due);
  EXPECT_EQ(d.Ts, L + 600);
  EXPECT_EQ(d.windowStart, L + 1);
  EXPECT_EQ(d.windowEnd, L + 600);

  // The next trigger of the pair starts right after the stored end.
  const Decision next = decide(at(L + 600, 900 * kSec), kDelay, d.windowEnd, 600);
  ASSERT_TRUE(next.due);
  EXPECT_EQ(next.windowStart, d.windowEnd + 1);

  // Never triggered: one period that ends at Ts.
  d = decide(at(L, 0), kDelay, 0, 600);
  EXPECT_EQ(d.windowStart, L - 300 - 600);
  EXPECT_EQ(d.windowEnd, L - 300);

  // A window from the far past starts at L + 1 as well.
  d = decide(at(L, 0), kDelay, kMin, 0);
  EXPECT_EQ(d.windowStart, kMin + 1);
}

TEST(Schedule, PeriodZeroTwiceWithinOneSecond) {
  const Decision first = decide(at(L, 300'100 * kMs), kDelay, 0, 0);
  ASSERT_TRUE(first.due);
  const Decision second = decide(at(L, 300'700 * kMs), kDelay, first.Ts, 0);
  ASSERT_TRUE(second.due);
  EXPECT_EQ(second.windowStart, second.windowEnd + 1);
}

TEST(Schedule, ReferenceTimeRoundsDown) {
  // T = L - 0.25 s lies in second L - 1.
  const Decision d = decide(at(L, 0), 250 * kMs, 0, 0);
  EXPECT_EQ(d.Ts, L - 1);
  // A delay of -2^63 ns moves T about 292 years ahead without overflow.
  EXPECT_EQ(decide(at(L, 0), kMin, 0, 0).Ts, L + 9223372036);
}

// The first due second is where decide() changes its mind, including where its last step in
// double precision finds a long period due before the exact second: the delay puts T 50 ns
// short of the period at a whole second of the clock.
TEST(Schedule, FirstDueSecondIsWhereDecideTurns) {
  const struct {
    int64_t delay, stored;
    uint32_t period;
  } cases[] = {
      {kDelay, L, 600},
      {kDelay, 0, 600},
      {0, L, 1},
      {kDelay, L, 0},
      {kDelay + 1, L, 0},
      {kDelay - 1, L, 0},
      {-kDelay, L, 60},
      {kSec / 3, L, 7},
      {kDelay, -L, 3600},
      {kDelay, 0, kLongest},
      {300 * kSec + 50, 0, kLongest},
      {kMax, L, kLongest},
      {kMin, L, kLongest},
  };
  for (const auto& c : cases) {
    const int64_t s = firstDueSecond(c.delay, c.stored, c.period);
    EXPECT_TRUE(decide({s, 0}, c.delay, c.stored, c.period).due) << c.delay << " " << c.period;
    EXPECT_FALSE(decide({s - 1, 0}, c.delay, c.stored, c.period).due) << c.delay << " " << c.period;
  }
  // The exact second would be one later.
  EXPECT_EQ(firstDueSecond(300 * kSec + 50, 0, kLongest), int64_t{kLongest} + 300);
}

}  // namespace
}  // namespace et
