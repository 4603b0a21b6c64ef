#include "event-triggerer-status/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer-status/report_testing.h"
#include "event-triggerer/schedule.h"

namespace et {
namespace {

using namespace status_test;

TEST(StatusReport, RowsForEachKindOfPair) {
  const struct Case {
    const char* what;
    const char* rules;                 // one pair
    std::optional<std::string> state;  // nothing: no state file
    ClockTime now;
    int64_t delay;
    PairVerdict status;
    int64_t last;
    int64_t next;  // Due and Waiting only
    int64_t left;
  } cases[] = {
      // T = clock - delay = L + 700 in the cases that do not say otherwise.
      {"due: 700 s of 600 elapsed",
       "SCRIPT_BLOCKED: {ADMIN: {period: 600}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       L,
       L + 900,
       0},
      {"due at exactly its period",
       "SCRIPT_BLOCKED: {ADMIN: {period: 700}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       L,
       L + 1000,
       0},
      {"not yet due: 200 s left",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       L,
       L + 1200,
       200},
      {"a fraction of a second short rounds LEFT up",
       "SCRIPT_BLOCKED: {ADMIN: {period: 700}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 999, 999'999'999},
       kDelay,
       PairVerdict::Waiting,
       L,
       L + 1000,
       1},
      {"never triggered: due at once",
       "REALTIME_MALWARE_FOUND: {SCRIPT: {period: 3600}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       0,
       3900,
       0},
      {"never triggered, no state file",
       "REALTIME_MALWARE_FOUND: {SCRIPT: {period: 3600}}",
       std::nullopt,
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       0,
       3900,
       0},
      {"never triggered, a period beyond the current Unix time",
       "SCRIPT_BLOCKED: {SCRIPT: {period: 4294967295}}",
       std::nullopt,
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       0,
       int64_t{kLongest} + 300,
       int64_t{kLongest} + 300 - L - 1000},
      {"a stored 0 is never",
       "SCRIPT_BLOCKED: {ADMIN: {period: 60}}",
       "SCRIPT_BLOCKED: {ADMIN: 0}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       0,
       360,
       0},
      {"the event's targets are null in the state",
       "SCRIPT_BLOCKED: {ADMIN: {period: 60}}",
       "SCRIPT_BLOCKED: ~",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       0,
       360,
       0},
      {"enabled: true",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900, enabled: true}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       L,
       L + 1200,
       200},
      {"disabled, even when overdue",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1, enabled: false}}",
       "SCRIPT_BLOCKED: {ADMIN: 5}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Disabled,
       5,
       0,
       0},
      {"unsupported event, its stored time shown",
       "OTHER: {ADMIN: {period: 1}}",
       "OTHER: {ADMIN: 7}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::UnsupportedEvent,
       7,
       0,
       0},
      {"unsupported event wins over a disabled one",
       "OTHER: {NOBODY: {enabled: false}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::UnsupportedEvent,
       0,
       0,
       0},
      {"unsupported target",
       "SCRIPT_BLOCKED: {NOBODY: {period: 1}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::UnsupportedTarget,
       0,
       0,
       0},
      {"a stored time in the future waits for it plus the period",
       "SCRIPT_BLOCKED: {ADMIN: {period: 600}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 5000) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       L + 5000,
       L + 5900,
       4900},
      {"negative delay: T runs ahead of the clock",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1500}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       -kDelay,
       PairVerdict::Waiting,
       L,
       L + 1200,
       200},
      {"negative delay, due",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1200}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       -kDelay,
       PairVerdict::Due,
       L,
       L + 900,
       0},
      {"period 0, stored at T: due",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 700) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       L + 700,
       L + 1000,
       0},
      {"period 0, stored a second after T: due a second later",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 701) + "}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       L + 701,
       L + 1001,
       1},
      {"a fractional delay",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay + kSec / 2,
       PairVerdict::Waiting,
       L,
       L + 1201,
       201},
      {"stored at the int64 maximum",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: 9223372036854775807}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Waiting,
       kMax,
       kMax,
       kMax - L - 1000},
      {"stored at the int64 minimum",
       "SCRIPT_BLOCKED: {ADMIN: {period: 4294967295}}",
       "SCRIPT_BLOCKED: {ADMIN: -9223372036854775808}",
       {L + 1000, 0},
       kDelay,
       PairVerdict::Due,
       kMin,
       kMin + kLongest + 300,
       0},
  };
  for (const Case& c : cases) {
    const config rules = rulesOf(std::string("rules: {") + c.rules + "}");
    const std::optional<lastTrigger> state =
        c.state ? std::optional<lastTrigger>(stateOf(*c.state)) : std::nullopt;
    fixedNow = c.now;
    const StatusReport report =
        computeStatus(rules, state ? &*state : nullptr, fixedClock, c.delay);
    ASSERT_EQ(report.rows.size(), 1u) << c.what;
    const StatusRow& row = report.rows[0];
    EXPECT_EQ(row.status, c.status) << c.what;
    EXPECT_EQ(row.period, rules.Rules.begin()->second.begin()->second.Period) << c.what;
    EXPECT_EQ(row.last, c.last) << c.what;
    if (c.status == PairVerdict::Due || c.status == PairVerdict::Waiting) {
      EXPECT_EQ(row.next, c.next) << c.what;
      EXPECT_EQ(row.left, c.left) << c.what;
      // The row says what the command's own schedule says at this clock.
      EXPECT_EQ(c.status == PairVerdict::Due, decide(c.now, c.delay, row.last, row.period).due)
          << c.what;
    }
    EXPECT_TRUE(report.unused.empty()) << c.what;
  }
}

// A due pair is overdue once it has been due for longer than the limit while runs could have
// triggered it: since the later of its first due second and the last sign of a run.
TEST(StatusReport, OverdueCountsFromTheLaterOfDueAndStore) {
  const struct Case {
    const char* what;
    const char* rules;  // one pair
    std::optional<int64_t> stored;
    std::optional<int64_t> noStateSince;
    bool stateFile;
    int64_t dueFor;
    bool overdue;
  } cases[] = {
      // The clock reads L + 5000 and T = L + 4700; a pair stored at L with period 600 has been
      // due since L + 900.
      {"stored long ago and due since", "{period: 600}", L, {}, true, 4100, true},
      {"due for exactly the limit", "{period: 600}", L + 4880, {}, true, 120, false},
      {"a second longer", "{period: 600}", L + 4879, {}, true, 121, true},
      {"due since later than the store", "{period: 4579}", L + 10, {}, true, 121, true},
      // The rules changed since the last store (a shorter period, a new pair): the next run
      // triggers it, and until then it is only as overdue as the store is old.
      {"period shortened after a store 30 s ago", "{period: 60}", L + 4970, {}, true, 30, false},
      {"no store time: nothing is overdue", "{period: 600}", {}, {}, true, 0, false},
      // A store ahead of the clock (made while it was fast) is no sign of a run since the pair
      // fell due by it.
      {"a store ahead of the clock", "{period: 600}", L + 9000, {}, true, 4100, true},
      {"not due", "{period: 9000}", L, {}, true, 0, false},
      {"disabled", "{period: 600, enabled: false}", L, {}, true, 0, false},
      // Without a state file no run has been since the folder was made (or the program
      // installed): a run creates it.
      {"no state file, folder made an hour ago", "{period: 600}", {}, L + 1400, false, 3600, true},
      {"no state file, folder made a minute ago", "{period: 600}", {}, L + 4940, false, 60, false},
  };
  const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}");
  fixedNow = {L + 5000, 0};
  for (const Case& c : cases) {
    const config rules = rulesOf(std::string("rules: {SCRIPT_BLOCKED: {ADMIN: ") + c.rules + "}}");
    const StatusReport report =
        computeStatus(rules, c.stateFile ? &state : nullptr, fixedClock, kDelay,
                      {.stored = c.stored, .noStateSince = c.noStateSince});
    ASSERT_EQ(report.rows.size(), 1u) << c.what;
    EXPECT_EQ(report.rows[0].dueFor, c.dueFor) << c.what;
    EXPECT_EQ(report.rows[0].overdue, c.overdue) << c.what;
  }
  // The limit is the caller's.
  const config rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}");
  EXPECT_FALSE(
      computeStatus(rules, &state, fixedClock, kDelay, {.stored = L}, 4100).rows[0].overdue);
  EXPECT_TRUE(
      computeStatus(rules, &state, fixedClock, kDelay, {.stored = L}, 4099).rows[0].overdue);
}

// A stored time ahead of the reference time is a time fault: runs stored it with a clock ahead
// of today's (or a smaller delay). The pair waits that much longer than its period, and is held
// back when that is more than a period.
TEST(StatusReport, StoredAheadOfTheReferenceTime) {
  const struct Case {
    const char* what;
    const char* rule;
    int64_t stored;
    int64_t nsec;  // of the clock
    PairVerdict status;
    int64_t ahead;
    bool heldBack;
  } cases[] = {
      // The clock reads L + 5000 and T = L + 4700.
      {"stored at T", "{period: 600}", L + 4700, 0, PairVerdict::Waiting, 0, false},
      {"a second ahead", "{period: 600}", L + 4701, 0, PairVerdict::Waiting, 1, false},
      {"a period ahead", "{period: 600}", L + 5300, 0, PairVerdict::Waiting, 600, false},
      {"a second more", "{period: 600}", L + 5301, 0, PairVerdict::Waiting, 601, true},
      {"a year ahead", "{period: 600}", L + 4700 + 31'536'000, 0, PairVerdict::Waiting, 31'536'000,
       true},
      // Less than a second ahead of T is due for period 0, and counts as a second ahead.
      {"half a second ahead, period 0", "{}", L + 4701, 500'000'000, PairVerdict::Due, 1, false},
      {"a second ahead, period 0", "{}", L + 4701, 0, PairVerdict::Waiting, 1, true},
      {"behind T", "{period: 60}", L + 4000, 0, PairVerdict::Due, 0, false},
      {"never fired", "{period: 60}", 0, 0, PairVerdict::Due, 0, false},
      {"not scheduled", "{period: 60, enabled: false}", L + 9000, 0, PairVerdict::Disabled, 0,
       false},
  };
  for (const Case& c : cases) {
    const config rules = rulesOf(std::string("rules: {SCRIPT_BLOCKED: {ADMIN: ") + c.rule + "}}");
    const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(c.stored) + "}");
    fixedNow = {L + 5000, c.nsec};
    const StatusReport report =
        computeStatus(rules, &state, fixedClock, kDelay, {.stored = L + 4990});
    ASSERT_EQ(report.rows.size(), 1u) << c.what;
    EXPECT_EQ(report.rows[0].status, c.status) << c.what;
    EXPECT_EQ(report.rows[0].ahead, c.ahead) << c.what;
    EXPECT_EQ(report.rows[0].heldBack, c.heldBack) << c.what;
    EXPECT_EQ(report.storeAhead, 0) << c.what;
  }
  // The store itself ahead of the clock; without a store time, nothing is known to be ahead.
  const config rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}");
  fixedNow = {L + 5000, 0};
  EXPECT_EQ(computeStatus(rules, nullptr, fixedClock, kDelay, {.stored = L + 8600}).storeAhead,
            3600);
  EXPECT_EQ(
      computeStatus(rules, nullptr, fixedClock, kDelay, {.noStateSince = L + 5001}).storeAhead, 1);
  EXPECT_EQ(computeStatus(rules, nullptr, fixedClock, kDelay).storeAhead, 0);
}

TEST(StatusReport, WalkOrderTargetsAndUnusedEntries) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {SCRIPT: {period: 60}, ADMIN: {period: 60}}\n"
      "  EMPTY: {}\n"
      "  NULL_TARGETS: ~\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 60}}\n");
  const lastTrigger state = stateOf(
      "SCRIPT_BLOCKED: {ADMIN: 10, GONE: 11}\n"
      "OLD: {ADMIN: 12, SCRIPT: 13}\n"
      "OLD_EMPTY: {}\n"
      "OLD_NULL: ~\n"
      "NULL_TARGETS: {ADMIN: 14}\n"
      "REALTIME_MALWARE_FOUND: ~\n");
  fixedNow = {L, 0};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay);

  std::vector<std::string> rows;
  for (const StatusRow& row : report.rows)
    rows.push_back(std::string(row.event) + "/" + std::string(row.target));
  // The rules' maps are in byte order of the names, as the command walks them.
  EXPECT_EQ(rows, (std::vector<std::string>{"REALTIME_MALWARE_FOUND/ADMIN", "SCRIPT_BLOCKED/ADMIN",
                                            "SCRIPT_BLOCKED/SCRIPT"}));
  EXPECT_EQ(report.eventsWithoutTargets, (std::vector<std::string_view>{"EMPTY", "NULL_TARGETS"}));

  std::vector<std::string> unused;
  for (const UnusedEntry& entry : report.unused) {
    unused.push_back(std::string(entry.event) + "/" +
                     (entry.target ? std::string(*entry.target) : "-") + "=" +
                     std::to_string(entry.last));
  }
  EXPECT_EQ(unused,
            (std::vector<std::string>{"NULL_TARGETS/ADMIN=14", "OLD/ADMIN=12", "OLD/SCRIPT=13",
                                      "OLD_EMPTY/-=0", "OLD_NULL/-=0", "SCRIPT_BLOCKED/GONE=11"}));
}

}  // namespace
}  // namespace et
