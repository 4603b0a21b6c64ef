#include "event-triggerer/verdict.h"

#include <gtest/gtest.h>

#include <optional>

namespace et {
namespace {

constexpr int64_t kDelay = 300'000'000'000;

TEST(Verdict, WhyAPairIsSkipped) {
  const struct {
    const char* event;
    const char* target;
    std::optional<bool> enabled;
    Skip skip;
  } cases[] = {
      {"SCRIPT_BLOCKED", "ADMIN", std::nullopt, Skip::None},
      {"REALTIME_MALWARE_FOUND", "SCRIPT", true, Skip::None},
      {"SCRIPT_BLOCKED", "ADMIN", false, Skip::Disabled},
      {"SCRIPT_BLOCKED", "admin", false, Skip::UnsupportedTarget},  // the target first
      {"script_blocked", "NOBODY", false, Skip::UnsupportedEvent},  // the event before all
      {"", "", std::nullopt, Skip::UnsupportedEvent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skipOf(c.event, c.target, targetRule{0, c.enabled}), c.skip)
        << c.event << "/" << c.target;
  }
}

// The clock is read for a scheduled pair only, and once; the stored time is there for every
// pair, skipped ones too.
TEST(Verdict, TheClockIsReadOnlyForAScheduledPair) {
  const targetTimes times = {{"ADMIN", 1'700'000'000}, {"SCRIPT", 5}};
  int reads = 0;
  const auto now = [&] {
    ++reads;
    return ClockTime{1'700'000'900, 0};
  };
  PairVerdict v = judgePair("SCRIPT_BLOCKED", "ADMIN", {600, std::nullopt}, &times, now, kDelay);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(v.skip, Skip::None);
  EXPECT_EQ(v.last, 1'700'000'000);
  EXPECT_TRUE(v.decision.due);
  EXPECT_EQ(v.decision.windowStart, 1'700'000'001);

  v = judgePair("SCRIPT_BLOCKED", "SCRIPT", {600, false}, &times, now, kDelay);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(v.skip, Skip::Disabled);
  EXPECT_EQ(v.last, 5);

  // No target map for the event (missing, or read as null): never triggered.
  v = judgePair("SCRIPT_BLOCKED", "ADMIN", {600, std::nullopt}, nullptr, now, kDelay);
  EXPECT_EQ(v.last, 0);
  EXPECT_EQ(storedTime(&times, "NOBODY"), 0);
}

}  // namespace
}  // namespace et
