#include "event-triggerer/verdict.h"

#include <gtest/gtest.h>

#include <optional>

namespace et {
namespace {

constexpr int64_t kDelay = 300'000'000'000;
constexpr int64_t L = 1'700'000'000;

TEST(Verdict, WhyAPairIsSkipped) {
  const struct {
    const char* event;
    const char* target;
    std::optional<bool> enabled;
    std::optional<PairVerdict> skip;
  } cases[] = {
      {"SCRIPT_BLOCKED", "ADMIN", std::nullopt, std::nullopt},
      {"REALTIME_MALWARE_FOUND", "SCRIPT", true, std::nullopt},
      {"SCRIPT_BLOCKED", "ADMIN", false, PairVerdict::Disabled},
      {"SCRIPT_BLOCKED", "admin", false, PairVerdict::UnsupportedTarget},  // the target first
      {"script_blocked", "NOBODY", false, PairVerdict::UnsupportedEvent},  // the event before all
      {"", "", std::nullopt, PairVerdict::UnsupportedEvent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skipOf(c.event, c.target, targetRule{0, c.enabled}), c.skip)
        << c.event << "/" << c.target;
  }
}

// Every target of the rules is in the plan, unsupported events' too; the clock is read once for
// each scheduled pair and for no other; the stored time is there for skipped pairs too.
TEST(Verdict, ThePlanHoldsEveryPairAndReadsTheClockForScheduledOnes) {
  config rules;
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {600, std::nullopt};
  rules.Rules["SCRIPT_BLOCKED"]["SCRIPT"] = {600, false};
  rules.Rules["SCRIPT_BLOCKED"]["NOBODY"] = {0, std::nullopt};
  rules.Rules["REALTIME_MALWARE_FOUND"]["ADMIN"] = {4294967295u, std::nullopt};
  rules.Rules["OTHER"]["ADMIN"] = {0, std::nullopt};
  rules.Rules["OTHER"]["SCRIPT"] = {0, std::nullopt};
  rules.Rules["EMPTY"];
  const lastTrigger state = {{"SCRIPT_BLOCKED", targetTimes{{"ADMIN", L}, {"SCRIPT", 5}}},
                             {"REALTIME_MALWARE_FOUND", std::nullopt},
                             {"OTHER", targetTimes{{"ADMIN", 7}}}};
  int reads = 0;
  const auto now = [&] {
    ++reads;
    return ClockTime{L + 900, 0};
  };
  const RunPlan plan = planRun(rules, &state, now, kDelay);
  EXPECT_EQ(reads, 2);  // SCRIPT_BLOCKED/ADMIN and REALTIME_MALWARE_FOUND/ADMIN

  ASSERT_EQ(plan.size(), 4u);  // in the rules' order
  EXPECT_EQ(plan[0].event, "EMPTY");
  EXPECT_TRUE(plan[0].pairs.empty());
  EXPECT_FALSE(plan[0].newTargetMap);  // not a supported event: the run leaves it alone

  const EventPlan& other = plan[1];
  EXPECT_FALSE(other.supported);
  ASSERT_EQ(other.pairs.size(), 2u);
  EXPECT_EQ(other.pairs[0].verdict, PairVerdict::UnsupportedEvent);
  EXPECT_EQ(other.pairs[0].last, 7);
  EXPECT_EQ(other.pairs[1].verdict, PairVerdict::UnsupportedEvent);

  const EventPlan& malware = plan[2];
  EXPECT_TRUE(malware.supported);
  EXPECT_TRUE(malware.newTargetMap);  // read as null
  ASSERT_EQ(malware.pairs.size(), 1u);
  EXPECT_EQ(malware.pairs[0].verdict, PairVerdict::Waiting);  // never fired: due once Ts reaches the period
  EXPECT_EQ(malware.pairs[0].last, 0);
  EXPECT_FALSE(malware.pairs[0].decision.due);

  const EventPlan& blocked = plan[3];
  EXPECT_FALSE(blocked.newTargetMap);
  ASSERT_EQ(blocked.pairs.size(), 3u);  // ADMIN, NOBODY, SCRIPT
  const PairPlan& admin = blocked.pairs[0];
  EXPECT_EQ(admin.verdict, PairVerdict::Due);
  EXPECT_EQ(admin.period, 600u);
  EXPECT_EQ(admin.last, L);
  EXPECT_EQ(admin.decision.windowStart, L + 1);
  EXPECT_EQ(admin.decision.windowEnd, L + 600);
  EXPECT_EQ(blocked.pairs[1].verdict, PairVerdict::UnsupportedTarget);
  EXPECT_EQ(blocked.pairs[2].verdict, PairVerdict::Disabled);
  EXPECT_EQ(blocked.pairs[2].last, 5);
  EXPECT_TRUE(admin.enabled);
  EXPECT_FALSE(blocked.pairs[2].enabled);
  EXPECT_TRUE(other.pairs[0].enabled);  // the rule's own flag, whatever else skips the pair

  EXPECT_EQ(storedTime(nullptr, "ADMIN"), 0);
  EXPECT_EQ(targetTimesOf(nullptr, "SCRIPT_BLOCKED"), nullptr);
}

// Without a state at all (the status program before the first run) every pair reads as never
// triggered, and a supported event is one the run would give a target map.
TEST(Verdict, WithoutAStateNothingHasFired) {
  config rules;
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {0, std::nullopt};
  const RunPlan plan = planRun(
      rules, nullptr,
      [] {
        return ClockTime{L, 0};
      },
      kDelay);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan[0].newTargetMap);
  EXPECT_EQ(plan[0].pairs[0].verdict, PairVerdict::Due);
  EXPECT_EQ(plan[0].pairs[0].decision.windowStart, L - 300);
}

TEST(Verdict, ApplyingThePlanChangesOnlyWhatTheRunChanges) {
  config rules;
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {600, std::nullopt};    // due
  rules.Rules["SCRIPT_BLOCKED"]["SCRIPT"] = {9000, std::nullopt};  // waiting
  rules.Rules["REALTIME_MALWARE_FOUND"]["ADMIN"] = {0, false};     // disabled
  rules.Rules["OTHER"]["ADMIN"] = {};                              // unsupported
  lastTrigger state = {{"SCRIPT_BLOCKED", targetTimes{{"ADMIN", L}, {"SCRIPT", L}}},
                       {"REALTIME_MALWARE_FOUND", std::nullopt},
                       {"UNMENTIONED", targetTimes{{"X", 1}}}};
  const RunPlan plan = planRun(
      rules, &state,
      [] {
        return ClockTime{L + 900, 0};
      },
      kDelay);
  applyPlan(plan, state);
  EXPECT_EQ(state, (lastTrigger{{"REALTIME_MALWARE_FOUND", targetTimes{}},
                                {"SCRIPT_BLOCKED", targetTimes{{"ADMIN", L + 600}, {"SCRIPT", L}}},
                                {"UNMENTIONED", targetTimes{{"X", 1}}}}));
}

}  // namespace
}  // namespace et
