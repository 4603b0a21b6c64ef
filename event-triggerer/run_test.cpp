/*
 * Tests sendPlan together with planRun and applyPlan, in the order main uses them, against a fixed
 * clock and a trigger that records each send or fails on request. Each test walks once, then
 * checks the sends, the clock reads and the state left behind.
 */
#include "event-triggerer/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace et {
namespace {

constexpr int64_t kNow = 1'700'000'000;  // the clock; T lies the default 300 s behind it

struct Sent {
  std::string event, target;
  int64_t start, end;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// A clock is a plain function, so the reads are counted outside the walk that makes them.
int readsOfTheClock = 0;
ClockTime countingClock() {
  ++readsOfTheClock;
  return ClockTime{kNow, 0};
}

struct Walk {
  std::vector<Sent> sent;
  int clockReads = 0;
  int failAt = -1;  // index of the trigger that fails, if any

  Status operator()(const config& rules, lastTrigger& state) {
    // The counter is shared by every test, so it is reset before each walk.
    readsOfTheClock = 0;
    const RunPlan plan = planRun(rules, &state, countingClock, RunSettings{}.delayCollectingEvents);
    applyPlan(plan, state);
    Status walked =
        sendPlan(plan, RunSettings{},
                 [this](std::string_view e, std::string_view t, int64_t s, int64_t en) -> Status {
                   // The check runs before the push, so failAt counts successful sends: 1 lets the
                   // first pair through and fails the second.
                   if (static_cast<int>(sent.size()) == failAt) return fail("connect: refused");
                   sent.push_back({std::string(e), std::string(t), s, en});
                   return {};
                 });
    clockReads = readsOfTheClock;
    return walked;
  }
};

// T, the reference time: the clock minus the default 300 s delay.
constexpr int64_t Ts = kNow - 300;

TEST(Walk, SendsDuePairsAndRecordsThem) {
  config rules;
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {600, std::nullopt};
  rules.Rules["SCRIPT_BLOCKED"]["SCRIPT"] = {600, true};
  rules.Rules["REALTIME_MALWARE_FOUND"]["ADMIN"] = {0, std::nullopt};
  lastTrigger state;
  state["SCRIPT_BLOCKED"] = targetTimes{{"ADMIN", Ts - 600}, {"SCRIPT", Ts - 599}};

  Walk walk;
  ASSERT_TRUE(walk(rules, state));
  // ADMIN's last trigger lies 600 s before T, its full period, so it is due with window
  // Ts-599..Ts; SCRIPT's lies 599 s before, so it waits; the period-0 pair with no state gets
  // Ts..Ts. Sends follow the map's name order.
  EXPECT_EQ(walk.sent, (std::vector<Sent>{{"REALTIME_MALWARE_FOUND", "ADMIN", Ts, Ts},
                                          {"SCRIPT_BLOCKED", "ADMIN", Ts - 599, Ts}}));
  EXPECT_EQ(walk.clockReads, 3);  // once per pair that reaches the clock
  // applyPlan stores T only for the sent pair; the waiting SCRIPT keeps Ts-599.
  EXPECT_EQ(state, (lastTrigger{
                       {"REALTIME_MALWARE_FOUND", targetTimes{{"ADMIN", Ts}}},
                       {"SCRIPT_BLOCKED", targetTimes{{"ADMIN", Ts}, {"SCRIPT", Ts - 599}}},
                   }));
}

TEST(Walk, SkippedEntriesKeepTheirState) {
  config rules;
  rules.Rules["OTHER_EVENT"]["ADMIN"] = {};
  rules.Rules["SCRIPT_BLOCKED"]["admin"] = {};           // names are case-sensitive
  rules.Rules["SCRIPT_BLOCKED"]["SCRIPT"] = {0, false};  // disabled
  rules.Rules["REALTIME_MALWARE_FOUND"];                 // no targets
  lastTrigger state;
  state["OTHER_EVENT"] = targetTimes{{"ADMIN", 5}};
  state["SCRIPT_BLOCKED"] = targetTimes{{"SCRIPT", 7}};
  state["UNMENTIONED"] = std::nullopt;

  Walk walk;
  ASSERT_TRUE(walk(rules, state));
  EXPECT_TRUE(walk.sent.empty());
  // No pair here is both supported and enabled, so none reads the clock.
  EXPECT_EQ(walk.clockReads, 0);
  // Skipped entries keep their times, a supported event without targets gets an empty map, and an
  // unmentioned null stays null.
  EXPECT_EQ(state, (lastTrigger{
                       {"OTHER_EVENT", targetTimes{{"ADMIN", 5}}},
                       {"REALTIME_MALWARE_FOUND", targetTimes{}},
                       {"SCRIPT_BLOCKED", targetTimes{{"SCRIPT", 7}}},
                       {"UNMENTIONED", std::nullopt},
                   }));
}

TEST(Walk, NullTargetMapOfSupportedEventIsReplaced) {
  config rules;
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {0, false};
  lastTrigger state{{"SCRIPT_BLOCKED", std::nullopt}};
  Walk walk;
  ASSERT_TRUE(walk(rules, state));
  // The null becomes an empty map even though the event's only pair is disabled.
  EXPECT_EQ(state, (lastTrigger{{"SCRIPT_BLOCKED", targetTimes{}}}));
}

TEST(Walk, FirstFailedTriggerStopsTheWalk) {
  config rules;
  rules.Rules["REALTIME_MALWARE_FOUND"]["ADMIN"] = {};
  rules.Rules["REALTIME_MALWARE_FOUND"]["SCRIPT"] = {};
  rules.Rules["SCRIPT_BLOCKED"]["ADMIN"] = {};
  lastTrigger state;
  Walk walk;
  // The second of three pairs, REALTIME_MALWARE_FOUND SCRIPT, fails.
  walk.failAt = 1;
  const Status result = walk(rules, state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "error while triggering event REALTIME_MALWARE_FOUND target SCRIPT: connect: refused");
  EXPECT_EQ(walk.sent.size(), 1u);  // the third pair is not sent
}

}  // namespace
}  // namespace et
