/*
 * Checks computeStatus, firstDueSecond, the state reader, and the table, check-line and JSON
 * formatters against fixed rules, states and a clock that each case sets. Rules and states are
 * decoded from YAML text with the program's own decoders, or built directly when a name must hold
 * bytes YAML text cannot spell. Every computeStatus call reads the clock through fixedClock, so a
 * case writes fixedNow before it calls. Where a row is scheduled, the result is compared with
 * decide(), the command's own schedule, so the two cannot drift apart.
 */
#include "event-triggerer/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer/schedule.h"
#include "nlohmann/json.hpp"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace et {
namespace {

// Nanoseconds per second; delays are in nanoseconds, and stored times and clock seconds are whole
// Unix seconds.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDelay = 300 * kSec;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// A base Unix second that most cases offset from, so the expected times read as L plus a small
// number.
constexpr int64_t L = 1'700'000'000;
// The largest uint32 period. Added to a delay of 300 s, it still lies beyond a clock near L.
constexpr uint32_t kLongest = 4294967295u;

// The fixed clock of a test: what fixedClock() reads.
ClockTime fixedNow{L + 1000, 0};
// A plain function, so it converts to Clock. Each call returns whatever fixedNow holds at that
// moment.
ClockTime fixedClock() {
  return fixedNow;
}

// Throws when decoding fails, so a malformed literal in a case stops the test with the decoder's
// own error text instead of yielding an empty config.
config rulesOf(std::string_view yaml) {
  Result<config> read = decodeConfig(yaml);
  if (!read) throw std::runtime_error(read.error().text());
  return *read;
}

// The state's counterpart of rulesOf, throwing on the same terms.
lastTrigger stateOf(std::string_view yaml) {
  Result<lastTrigger> read = decodeLastTrigger(yaml);
  if (!read) throw std::runtime_error(read.error().text());
  return *read;
}

// One rule per case, each covering a kind of pair: its status, the stored time shown, and for Due
// and Waiting the next second and the seconds left. With the default case values (clock L + 1000,
// delay 300 s), T = L + 700. For example, period 900 stored at L is due when T reaches L + 900, at
// clock L + 1200, so 200 s are left.
TEST(Status, RowsForEachKindOfPair) {
  const struct Case {
    const char* what;
    const char* rules;                 // one pair
    std::optional<std::string> state;  // nothing: no state file
    ClockTime now;
    int64_t delay;
    PairStatus status;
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
       PairStatus::Due,
       L,
       L + 900,
       0},
      {"due at exactly its period",
       "SCRIPT_BLOCKED: {ADMIN: {period: 700}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       L,
       L + 1000,
       0},
      {"not yet due: 200 s left",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       L,
       L + 1200,
       200},
      {"a fraction of a second short rounds LEFT up",
       "SCRIPT_BLOCKED: {ADMIN: {period: 700}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 999, 999'999'999},
       kDelay,
       PairStatus::Waiting,
       L,
       L + 1000,
       1},
      {"never triggered: due at once",
       "REALTIME_MALWARE_FOUND: {SCRIPT: {period: 3600}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       0,
       3900,
       0},
      {"never triggered, no state file",
       "REALTIME_MALWARE_FOUND: {SCRIPT: {period: 3600}}",
       std::nullopt,
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       0,
       3900,
       0},
      {"never triggered, a period beyond the current Unix time",
       "SCRIPT_BLOCKED: {SCRIPT: {period: 4294967295}}",
       std::nullopt,
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       0,
       int64_t{kLongest} + 300,
       int64_t{kLongest} + 300 - L - 1000},
      {"a stored 0 is never",
       "SCRIPT_BLOCKED: {ADMIN: {period: 60}}",
       "SCRIPT_BLOCKED: {ADMIN: 0}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       0,
       360,
       0},
      {"the event's targets are null in the state",
       "SCRIPT_BLOCKED: {ADMIN: {period: 60}}",
       "SCRIPT_BLOCKED: ~",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       0,
       360,
       0},
      {"enabled: true",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900, enabled: true}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       L,
       L + 1200,
       200},
      {"disabled, even when overdue",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1, enabled: false}}",
       "SCRIPT_BLOCKED: {ADMIN: 5}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Disabled,
       5,
       0,
       0},
      {"unsupported event, its stored time shown",
       "OTHER: {ADMIN: {period: 1}}",
       "OTHER: {ADMIN: 7}",
       {L + 1000, 0},
       kDelay,
       PairStatus::UnsupportedEvent,
       7,
       0,
       0},
      {"unsupported event wins over a disabled one",
       "OTHER: {NOBODY: {enabled: false}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairStatus::UnsupportedEvent,
       0,
       0,
       0},
      {"unsupported target",
       "SCRIPT_BLOCKED: {NOBODY: {period: 1}}",
       "{}",
       {L + 1000, 0},
       kDelay,
       PairStatus::UnsupportedTarget,
       0,
       0,
       0},
      {"a stored time in the future waits for it plus the period",
       "SCRIPT_BLOCKED: {ADMIN: {period: 600}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 5000) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       L + 5000,
       L + 5900,
       4900},
      {"negative delay: T runs ahead of the clock",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1500}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       -kDelay,
       PairStatus::Waiting,
       L,
       L + 1200,
       200},
      {"negative delay, due",
       "SCRIPT_BLOCKED: {ADMIN: {period: 1200}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       -kDelay,
       PairStatus::Due,
       L,
       L + 900,
       0},
      {"period 0, stored at T: due",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 700) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       L + 700,
       L + 1000,
       0},
      {"period 0, stored a second after T: due a second later",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 701) + "}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       L + 701,
       L + 1001,
       1},
      {"a fractional delay",
       "SCRIPT_BLOCKED: {ADMIN: {period: 900}}",
       "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}",
       {L + 1000, 0},
       kDelay + kSec / 2,
       PairStatus::Waiting,
       L,
       L + 1201,
       201},
      {"stored at the int64 maximum",
       "SCRIPT_BLOCKED: {ADMIN: {}}",
       "SCRIPT_BLOCKED: {ADMIN: 9223372036854775807}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Waiting,
       kMax,
       kMax,
       kMax - L - 1000},
      {"stored at the int64 minimum",
       "SCRIPT_BLOCKED: {ADMIN: {period: 4294967295}}",
       "SCRIPT_BLOCKED: {ADMIN: -9223372036854775808}",
       {L + 1000, 0},
       kDelay,
       PairStatus::Due,
       kMin,
       kMin + kLongest + 300,
       0},
  };
  // Each rule literal is wrapped in the top-level "rules" key that decodeConfig expects.
  for (const Case& c : cases) {
    const config rules = rulesOf(std::string("rules: {") + c.rules + "}");
    const std::optional<lastTrigger> state =
        c.state ? std::optional<lastTrigger>(stateOf(*c.state)) : std::nullopt;
    // Set before computeStatus, which reads the clock once through fixedClock.
    fixedNow = c.now;
    const StatusReport report =
        computeStatus(rules, state ? &*state : nullptr, fixedClock, c.delay);
    ASSERT_EQ(report.rows.size(), 1u) << c.what;
    const StatusRow& row = report.rows[0];
    EXPECT_EQ(row.status, c.status) << c.what;
    // The row carries the rule's period even when it is Disabled or unsupported; an omitted period
    // decodes as 0.
    EXPECT_EQ(row.period, rules.Rules.begin()->second.begin()->second.Period) << c.what;
    EXPECT_EQ(row.last, c.last) << c.what;
    // A pair that never fired (last 0) is timed from Unix second 0: period 3600 gives next = 3600
    // + 300 = 3900, which is long past, so left is 0.
    if (c.status == PairStatus::Due || c.status == PairStatus::Waiting) {
      EXPECT_EQ(row.next, c.next) << c.what;
      EXPECT_EQ(row.left, c.left) << c.what;
      // The row says what the command's own schedule says at this clock.
      EXPECT_EQ(c.status == PairStatus::Due, decide(c.now, c.delay, row.last, row.period).due)
          << c.what;
    }
    // Even "SCRIPT_BLOCKED: ~" in the state leaves nothing unused, because the rules name that
    // event; compare OLD_NULL in the walk-order test.
    EXPECT_TRUE(report.unused.empty()) << c.what;
  }
}

// The first due second is where decide() changes its mind, including where its last step in
// double precision finds a long period due before the exact second: the delay puts T 50 ns
// short of the period at a whole second of the clock.
TEST(Status, FirstDueSecondIsWhereDecideTurns) {
  // Each case is a delay, a stored time and a period, including delays at the int64 bounds and a
  // period of 0.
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
  // The returned second must be the exact turning point: decide() finds the pair due at s but not
  // at s - 1, both at 0 ns. For example, delay 300 s, stored L and period 600 give s = L + 900.
  for (const auto& c : cases) {
    const int64_t s = firstDueSecond(c.delay, c.stored, c.period);
    EXPECT_TRUE(decide({s, 0}, c.delay, c.stored, c.period).due) << c.delay << " " << c.period;
    EXPECT_FALSE(decide({s - 1, 0}, c.delay, c.stored, c.period).due) << c.delay << " " << c.period;
  }
  // The exact second would be one later.
  EXPECT_EQ(firstDueSecond(300 * kSec + 50, 0, kLongest), int64_t{kLongest} + 300);
}

// A due pair is overdue once it has been due for longer than the limit while runs could have
// triggered it: since the later of its first due second and the last sign of a run.
TEST(Status, OverdueCountsFromTheLaterOfDueAndStore) {
  // Each case gives the runs' store time or the folder's change time, and whether a state file
  // exists. It then expects how long the pair has been due while runs could have triggered it, and
  // whether that passes the default limit.
  const struct Case {
    const char* what;
    const char* rules;  // one pair
    std::optional<int64_t> stored;
    std::optional<int64_t> folderChanged;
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
      {"a store ahead of the clock", "{period: 600}", L + 9000, {}, true, 0, false},
      {"not due", "{period: 9000}", L, {}, true, 0, false},
      {"disabled", "{period: 600, enabled: false}", L, {}, true, 0, false},
      // Without a state file no run has been since the folder last changed: a run creates it.
      {"no state file, folder changed an hour ago",
       "{period: 600}",
       {},
       L + 1400,
       false,
       3600,
       true},
      {"no state file, folder changed a minute ago",
       "{period: 600}",
       {},
       L + 4940,
       false,
       60,
       false},
  };
  // One state shared by the cases. It holds SCRIPT_BLOCKED/ADMIN at L, so the store time passed
  // alongside it, not this value, decides the due-for figure.
  const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) + "}");
  // Clock L + 5000 for every case: T = L + 4700, so the pair with period 600 stored at L has been
  // due since clock L + 900.
  fixedNow = {L + 5000, 0};
  for (const Case& c : cases) {
    // Only the ADMIN rule changes between cases. For example, period 4579 is due since L + 4579 +
    // 300 = L + 4879, and 5000 - 4879 gives 121 s.
    const config rules = rulesOf(std::string("rules: {SCRIPT_BLOCKED: {ADMIN: ") + c.rules + "}}");
    // Without a state file the pair counts as never fired, due since 600 + 300 = 900. The later of
    // that and the folder change at L + 1400 leaves 3600 s due.
    const StatusReport report = computeStatus(rules, c.stateFile ? &state : nullptr, fixedClock,
                                              kDelay, {c.stored, c.folderChanged});
    ASSERT_EQ(report.rows.size(), 1u) << c.what;
    // The expected 120 for a store at L + 4880 against 121 for one at L + 4879 shows that the
    // default limit sits at 120 s, and that overdue means strictly longer.
    EXPECT_EQ(report.rows[0].dueFor, c.dueFor) << c.what;
    EXPECT_EQ(report.rows[0].overdue, c.overdue) << c.what;
  }
  // The limit is the caller's.
  const config rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}");
  // An explicit limit of 4100 s: due since L + 900 at clock L + 5000 is exactly 4100 s, so not
  // overdue; a limit of 4099 makes it overdue.
  EXPECT_FALSE(computeStatus(rules, &state, fixedClock, kDelay, {L, {}}, 4100).rows[0].overdue);
  EXPECT_TRUE(computeStatus(rules, &state, fixedClock, kDelay, {L, {}}, 4099).rows[0].overdue);
}

// Rule maps sort by bytes. Events with an empty or null target map give no rows. State entries no
// rule names come out as unused, and so do events whose state holds no target.
TEST(Status, WalkOrderTargetsAndUnusedEntries) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {SCRIPT: {period: 60}, ADMIN: {period: 60}}\n"
      "  EMPTY: {}\n"
      "  NULL_TARGETS: ~\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 60}}\n");
  // NULL_TARGETS has null targets in the rules but ADMIN here, so that entry is unused.
  // REALTIME_MALWARE_FOUND is null here but named by the rules, so it yields nothing.
  const lastTrigger state = stateOf(
      "SCRIPT_BLOCKED: {ADMIN: 10, GONE: 11}\n"
      "OLD: {ADMIN: 12, SCRIPT: 13}\n"
      "OLD_EMPTY: {}\n"
      "OLD_NULL: ~\n"
      "NULL_TARGETS: {ADMIN: 14}\n"
      "REALTIME_MALWARE_FOUND: ~\n");
  // The clock has no bearing on the walk order or the unused entries; it is only set so the call
  // is deterministic.
  fixedNow = {L, 0};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay);

  std::vector<std::string> rows;
  for (const StatusRow& row : report.rows)
    rows.push_back(std::string(row.event) + "/" + std::string(row.target));
  // The rules' maps are in byte order of the names, as the command walks them.
  EXPECT_EQ(rows, (std::vector<std::string>{"REALTIME_MALWARE_FOUND/ADMIN", "SCRIPT_BLOCKED/ADMIN",
                                            "SCRIPT_BLOCKED/SCRIPT"}));
  // Both "{}" and "~" count as an event without targets, kept in the rules' byte order.
  EXPECT_EQ(report.eventsWithoutTargets, (std::vector<std::string_view>{"EMPTY", "NULL_TARGETS"}));

  std::vector<std::string> unused;
  for (const UnusedEntry& entry : report.unused) {
    unused.push_back(std::string(entry.event) + "/" +
                     (entry.target ? std::string(*entry.target) : "-") + "=" +
                     std::to_string(entry.last));
  }
  // An event of the state with no target gives one entry with no target and last 0. Entries follow
  // the state's event order, then target order within an event.
  EXPECT_EQ(unused,
            (std::vector<std::string>{"NULL_TARGETS/ADMIN=14", "OLD/ADMIN=12", "OLD/SCRIPT=13",
                                      "OLD_EMPTY/-=0", "OLD_NULL/-=0", "SCRIPT_BLOCKED/GONE=11"}));
}

// The store time is that of the file read: its modification time, or for a missing one the
// last change of its folder.
TEST(Status, ReadsTheStoreTimeOfTheFileItReads) {
  // A fresh folder, so its change time and the files in it are the test's own.
  const et::test::TempDir dir;
  const std::string path = dir.write("last_trigger.yaml", "SCRIPT_BLOCKED: {ADMIN: 5}\n");
  // The access time, then the modification time. The 999999999 ns on the latter must not round the
  // stored second up.
  const timespec stored[2] = {{1'600'000'000, 0}, {1'600'000'000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stored, 0), 0);
  Result<StateRead> read = readStateAndStoreTime(path);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->state.has_value());
  // Each event's targets sit behind a pointer-like value that is dereferenced before the target is
  // looked up.
  EXPECT_EQ(read->state->at("SCRIPT_BLOCKED")->at("ADMIN"), 5);
  EXPECT_EQ(read->store.stored, 1'600'000'000);
  // An existing file gives only a stored time. The folder time is reported only when the file is
  // missing.
  EXPECT_EQ(read->store.folderChanged, std::nullopt);

  // Set after the file's write, so the folder's modification time is a known value when the
  // missing file is read.
  const timespec changed[2] = {{1'600'000'100, 0}, {1'600'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), changed, 0), 0);
  read = readStateAndStoreTime(dir.file("missing.yaml"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->state.has_value());
  EXPECT_EQ(read->store.stored, std::nullopt);
  EXPECT_EQ(read->store.folderChanged, 1'600'000'100);

  // A missing folder cannot be examined: the read fails instead of reporting a folder time, with
  // the same error text as the plain state reader.
  const std::string noFolder = dir.file("gone/last_trigger.yaml");
  read = readStateAndStoreTime(noFolder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), readLastTriggerIfPresent(noFolder).error().text());
}

// Fixed paths for the header and JSON. The state counts as found and the delay as the default
// unless a test changes them.
StatusSources sources() {
  StatusSources s;
  s.hooksPath = "/etc/sysconfig/harvelin/hooks.yaml";
  s.statePath = "/var/lib/kestrova-notifier/last_trigger.yaml";
  return s;
}

// The table with each status, overdue rows, events without targets and unused entries. The clock
// reads L + 1000, so T = L + 700.
TEST(Status, TableForPeople) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED:\n"
      "    ADMIN: {period: 600}\n"
      "    SCRIPT: {period: 900, enabled: false}\n"
      "  REALTIME_MALWARE_FOUND:\n"
      "    ADMIN: {period: 5400}\n"
      "    SCRIPT: {period: 3600}\n"
      "    NOBODY: {}\n"
      "  SOMETHING_ELSE: {ADMIN: }\n"
      "  LONELY: ~\n");
  const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) +
                                    "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + std::to_string(L) +
                                    "}\nOLD: {ADMIN: 1600000000}\nOLD_EMPTY: {}\n");
  fixedNow = {L + 1000, 0};
  // Runs last stored at L, and a pair due for a minute is overdue.
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay, {L, {}}, 60);
  std::string header = formatTable(report, sources());
  // The header line is cut off and compared on its own, because its time zone varies with the
  // host.
  const std::string table = header.substr(header.find('\n') + 1);
  header.resize(header.find('\n'));

  // The zone abbreviation is worked out as the table's local dates are, so the expectation holds
  // in any TZ.
  const time_t now = L + 1000;
  tm local{};
  localtime_r(&now, &local);
  char zone[16];
  strftime(zone, sizeof zone, "%Z", &local);
  EXPECT_EQ(header,
            "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
            "/var/lib/kestrova-notifier/last_trigger.yaml, stored " +
                et::test::localDate(L) + " (16m40s ago), delay 5m (the default), at " +
                et::test::localDate(L + 1000) + " " + zone);
  // Columns pad to the longest name plus two spaces. REALTIME_MALWARE_FOUND/ADMIN (5400 = 1h30m)
  // is due at L + 5700, which is 4700 s = 1h18m20s away.
  EXPECT_EQ(
      table,
      "EVENT                   TARGET  PERIOD  LAST                 NEXT                 LEFT\n"
      "REALTIME_MALWARE_FOUND  ADMIN   1h30m   " +
          et::test::localDate(L) + "  " + et::test::localDate(L + 5700) +
          "  1h18m20s\n"
          "REALTIME_MALWARE_FOUND  NOBODY  0s      never                unsupported target\n"
          // Never fired, so due since the store; due 100 s since L + 600 + 300.
          "REALTIME_MALWARE_FOUND  SCRIPT  1h      never                now                  "
          "overdue 16m40s\n"
          "SCRIPT_BLOCKED          ADMIN   10m     " +
          et::test::localDate(L) +
          "  now                  overdue 1m40s\n"
          "SCRIPT_BLOCKED          SCRIPT  15m     never                disabled\n"
          "SOMETHING_ELSE          ADMIN   0s      never                unsupported event\n"
          "\n"
          "overdue: due for more than 1m; a run every minute would have triggered them, so runs "
          "are failing or not running\n"
          "\n"
          "events of the rules without a target (nothing to trigger): LONELY\n"
          "\n"
          "kept in the state but named by no rule (each run writes them back):\n"
          "EVENT      TARGET  LAST\n"
          "OLD        ADMIN   " +
          et::test::localDate(1600000000) +
          "\n"
          "OLD_EMPTY  -       no target\n");
}

// Names with a line break, an escape character, a raw 0xff byte, a literal backslash sequence and
// a two-byte UTF-8 letter. Each row must stay on one line, and a name with a literal backslash
// must not look like one holding the raw byte.
TEST(Status, TableHeaderAndOddNames) {
  // Names as a YAML file can give them: a line break, an escape sequence, a letter beyond
  // ASCII, a byte that is not UTF-8 (from a !!binary key), and a name that spells out what the
  // table shows for that byte.
  config rules;
  rules.Rules["A\nB"]["\x1b[31m"] = {};
  rules.Rules["BAD\xff"]["ADMIN"] = {};
  rules.Rules["BAD\\xff"]["ADMIN"] = {};
  rules.Rules["\xc3\xa9"]["ADMIN"] = {};
  fixedNow = {L, 0};
  // No state, and a delay of 1'500'000'000 ns, which the header shows as 1.5s.
  const StatusReport report = computeStatus(rules, nullptr, fixedClock, 1'500'000'000);
  StatusSources s = sources();
  s.stateFound = false;
  s.delay = StatusSources::Delay::Environment;
  const std::string text = formatTable(report, s);
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_NE(header.find(", state /var/lib/kestrova-notifier/last_trigger.yaml (none: no run "
                        "has stored one), delay 1.5s (DELAY_COLLECTING_EVENTS), at "),
            std::string::npos)
      << header;
  // One line per row whatever the names hold; a code point takes one column.
  EXPECT_EQ(text.substr(header.size() + 1),
            "EVENT     TARGET    PERIOD  LAST   NEXT  LEFT\n"
            "A\\x0aB    \\x1b[31m  0s      never  unsupported event\n"
            "BAD\\\\xff  ADMIN     0s      never  unsupported event\n"
            "BAD\\xff   ADMIN     0s      never  unsupported event\n"
            "\xc3\xa9         ADMIN     0s      never  unsupported event\n");

  s.delay = StatusSources::Delay::InvalidEnvironment;
  // The invalid-environment wording keeps the delay value that was actually used and says why.
  EXPECT_NE(formatTable(report, s).find(
                "delay 1.5s (the default: DELAY_COLLECTING_EVENTS is not a duration)"),
            std::string::npos);
  // Rules with no pair at all give a single line after the header instead of an empty table.
  const std::string empty = formatTable(computeStatus(config{}, nullptr, fixedClock, kDelay), s);
  EXPECT_EQ(empty.substr(empty.find('\n') + 1), "no (event, target) pair in the rules\n");
}

// The verdicts of a check after the last run stored the state `age` seconds ago and triggered
// the pairs then due: SCRIPT_BLOCKED/ADMIN (10m) is due again from 10m after that run, and
// overdue two minutes later; REALTIME_MALWARE_FOUND/ADMIN (1d) waits.
TEST(Status, CheckVerdicts) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 60, enabled: false}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 86400}, NOBODY: {}}\n");
  // A clock far past L, so every age in the cases still gives a stored time after L.
  const int64_t now = L + 100'000;
  // Stores T of a run age seconds ago, i.e. now - age - 300, for both scheduled pairs.
  // SCRIPT_BLOCKED/ADMIN then falls due again at clock now - age + 600.
  const auto stateStoredAgo = [&](int64_t age) {
    const std::string t = std::to_string(now - age - 300);
    return stateOf("SCRIPT_BLOCKED: {ADMIN: " + t + "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + t +
                   "}\n");
  };
  // The performance data gives value;warning;critical;min, and for overdue a maximum as well.
  // Critical is 0 there, so one overdue pair is critical.
  const std::string perf = " | store_age=";
  // Only the two enabled pairs with a supported event and target count as scheduled. The disabled
  // SCRIPT and the unsupported NOBODY do not.
  const struct Case {
    int64_t age;
    bool stateFile;  // false: none, its folder changed `age` seconds ago
    CheckThresholds thresholds;
    Verdict verdict;
    std::string line;
  } cases[] = {
      {0,
       true,
       {},
       Verdict::Ok,
       "OK - last store 0s ago, 2 scheduled pairs, none overdue | store_age=0s;120;600;0 "
       "pairs=2;;;0 overdue=0;;0;0;2\n"},
      {120,
       true,
       {},
       Verdict::Ok,
       "OK - last store 2m ago, 2 scheduled pairs, none overdue | store_age=120s;120;600;0 "
       "pairs=2;;;0 overdue=0;;0;0;2\n"},
      {121,
       true,
       {},
       Verdict::Warning,
       "WARNING - last store 2m1s ago (warning after 2m), 2 scheduled pairs, none overdue | "
       "store_age=121s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      {601,
       true,
       {},
       Verdict::Critical,
       "CRITICAL - last store 10m1s ago (critical after 10m), 2 scheduled pairs, none overdue | "
       "store_age=601s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      {721,
       true,
       {},
       Verdict::Critical,
       "CRITICAL - last store 12m1s ago (critical after 10m), 1 of 2 scheduled pairs overdue: "
       "SCRIPT_BLOCKED/ADMIN due for 2m1s | store_age=721s;120;600;0 pairs=2;;;0 "
       "overdue=1;;0;0;2\n"},
      // An overdue pair is critical whatever the thresholds of the store's age.
      {721,
       true,
       {3600, 7200},
       Verdict::Critical,
       "CRITICAL - last store 12m1s ago, 1 of 2 scheduled pairs overdue: SCRIPT_BLOCKED/ADMIN due "
       "for 2m1s | store_age=721s;3600;7200;0 pairs=2;;;0 overdue=1;;0;0;2\n"},
      {400,
       true,
       {300, 900},
       Verdict::Warning,
       "WARNING - last store 6m40s ago (warning after 5m), 2 scheduled pairs, none overdue | "
       "store_age=400s;300;900;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      // The clock was set back since the store.
      {-300,
       true,
       {},
       Verdict::Ok,
       "OK - last store 5m ahead of the clock, 2 scheduled pairs, none overdue | "
       "store_age=0s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      // No run has read the state since its folder changed: after an install, within the
      // minute; later, never-fired pairs are overdue.
      {30,
       false,
       {},
       Verdict::Ok,
       "OK - no state stored since its folder changed 30s ago, 2 scheduled pairs, none overdue | "
       "store_age=30s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      {3600,
       false,
       {},
       Verdict::Critical,
       "CRITICAL - no state stored since its folder changed 1h ago (critical after 10m), 2 of 2 "
       "scheduled pairs overdue: REALTIME_MALWARE_FOUND/ADMIN due for 1h, SCRIPT_BLOCKED/ADMIN due "
       "for 1h | store_age=3600s;120;600;0 pairs=2;;;0 overdue=2;;0;0;2\n"},
  };
  // Every case reads the same clock; only the store age and thresholds differ.
  fixedNow = {now, 0};
  for (const Case& c : cases) {
    const lastTrigger state = stateStoredAgo(c.age);
    StatusSources s = sources();
    s.stateFound = c.stateFile;
    // Without a state file the age becomes the folder's change time. The never-fired pairs are
    // then due for the whole age, e.g. 3600 s, both overdue.
    const StoreTime store = c.stateFile ? StoreTime{now - c.age, {}} : StoreTime{{}, now - c.age};
    const StatusReport report =
        computeStatus(rules, c.stateFile ? &state : nullptr, fixedClock, kDelay, store);
    // The check's verdict and its single output line, newline included, are both compared.
    const CheckResult check = formatCheck(report, s, c.thresholds);
    EXPECT_EQ(check.verdict, c.verdict) << c.line;
    EXPECT_EQ(check.line, c.line);
  }

  // All four pairs overdue: three are named.
  const config four = rulesOf(
      "rules: {SCRIPT_BLOCKED: {ADMIN: {}, SCRIPT: {}}, REALTIME_MALWARE_FOUND: {ADMIN: {}, "
      "SCRIPT: {}}}");
  const CheckResult all =
      formatCheck(computeStatus(four, nullptr, fixedClock, kDelay, {{}, now - 200}), sources(), {});
  EXPECT_EQ(all.line.substr(0, all.line.find(" | ")),
            "CRITICAL - no state stored since its folder changed 3m20s ago (warning after 2m), 4 "
            "of 4 scheduled pairs overdue: REALTIME_MALWARE_FOUND/ADMIN due for 3m20s, "
            "REALTIME_MALWARE_FOUND/SCRIPT due for 3m20s, SCRIPT_BLOCKED/ADMIN due for 3m20s and 1 "
            "more");
  // A store at the clock's second, so the age is 0 and only the pair counts differ.
  const auto firstPart = [&](std::string_view rules) {
    const std::string line =
        formatCheck(computeStatus(rulesOf(rules), nullptr, fixedClock, kDelay, {now, {}}),
                    sources(), {})
            .line;
    return line.substr(0, line.find(" | "));
  };
  EXPECT_EQ(firstPart("rules: {SCRIPT_BLOCKED: {ADMIN: {}}}"),
            "OK - last store 0s ago, 1 scheduled pair, none overdue");
  // A disabled pair and one of an unsupported event leave nothing scheduled.
  EXPECT_EQ(firstPart("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}, OTHER: {ADMIN: {}}}"),
            "OK - last store 0s ago, no scheduled pair");

  // Nothing tells when runs last stored a state whose file could not be examined.
  const CheckResult unknown =
      formatCheck(computeStatus(rules, nullptr, fixedClock, kDelay), sources(), {});
  EXPECT_EQ(unknown.verdict, Verdict::Unknown);
  EXPECT_EQ(unknown.line,
            "UNKNOWN - cannot tell when runs last stored the state: cannot examine "
            "/var/lib/kestrova-notifier/last_trigger.yaml\n");
}

// A check's status is one line, and what follows a "|" in it is performance data: an error
// text that goes on over lines is joined, and a "|" or a control character in it (from a path
// or a value of the file) is escaped.
TEST(Status, UnknownIsOneLine) {
  // The error's line breaks and indentation collapse into one line. In this example the break
  // after "errors:" becomes a space and the later one becomes "; ". The "|" inside the value is
  // escaped so it cannot start the performance data.
  EXPECT_EQ(formatUnknown("error while reading notifier config: yaml: unmarshal errors:\n  line "
                          "3: cannot unmarshal !!str `a|b` into uint32\n  line 4: cannot "
                          "unmarshal !!str `c` into uint32"),
            "UNKNOWN - error while reading notifier config: yaml: unmarshal errors: line 3: cannot "
            "unmarshal !!str `a\\x7cb` into uint32; line 4: cannot unmarshal !!str `c` into "
            "uint32\n");
  // A carriage return and a "|" in a path are escaped as hex byte codes.
  EXPECT_EQ(formatUnknown("open /tmp/a\rb|: permission denied"),
            "UNKNOWN - open /tmp/a\\x0db\\x7c: permission denied\n");
}

// JSON text has no room for bytes that are not UTF-8: such a name reads as the event messages
// write it, with U+FFFD, and its bytes come in Base64 beside it, so the two stay apart.
TEST(Status, JsonNamesThatAreNotUtf8) {
  // Two names that differ only in a byte that is not UTF-8. Both show the same replacement
  // character, so only their Base64 sets them apart.
  config rules;
  rules.Rules["BAD\xff"]["ADMIN"] = {};
  rules.Rules["BAD\xfe"]["ADMIN"] = {};
  const lastTrigger state = {{"OLD\xff", targetTimes{{"T", 5}}}};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay);
  const nlohmann::json doc = nlohmann::json::parse(formatJson(report, sources()));
  // BAD\xfe comes first: rows follow the byte order of the names.
  EXPECT_EQ(doc.at("pairs").at(0).at("event"), "BAD\ufffd");
  EXPECT_EQ(doc.at("pairs").at(0).at("event_base64"), "QkFE/g==");
  EXPECT_EQ(doc.at("pairs").at(1).at("event"), "BAD\ufffd");
  EXPECT_EQ(doc.at("pairs").at(1).at("event_base64"), "QkFE/w==");
  // A target that is valid UTF-8 gets no Base64 field.
  EXPECT_FALSE(doc.at("pairs").at(0).contains("target_base64"));
  // Unused entries carry the same Base64 field for a name that is not UTF-8.
  EXPECT_EQ(doc.at("unused").at(0).at("event_base64"), "T0xE/w==");
}

// The JSON must hold the same per-row values as the report, with null where the table shows
// nothing. A negative delay puts T at L + 1300, ahead of the clock at L + 1000.
TEST(Status, JsonCarriesTheFactsOfTheTable) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 900, enabled: false}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 5400}, NOBODY: {}}\n"
      "  ANOTHER: {ADMIN: }\n"
      "  LONELY: ~\n");
  const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) +
                                    "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + std::to_string(L) +
                                    "}\nOLD: {ADMIN: 1600000000}\nOLD_NULL: ~\n");
  // 250 ns past the second, which the "now" field drops.
  fixedNow = {L + 1000, 250};
  // Store at L + 400, so stored_age is 1000 - 400 = 600.
  const StatusReport report = computeStatus(rules, &state, fixedClock, -kDelay, {L + 400, {}});
  StatusSources s = sources();
  s.delay = StatusSources::Delay::Environment;
  const std::string text = formatJson(report, s);
  ASSERT_EQ(text.back(), '\n');
  // Exactly one newline, at the end: the document is a single line.
  ASSERT_EQ(text.find('\n'), text.size() - 1) << "one line";
  const nlohmann::json doc = nlohmann::json::parse(text);

  EXPECT_EQ(doc.at("hooks_file"), "/etc/sysconfig/harvelin/hooks.yaml");
  EXPECT_EQ(doc.at("state_file"), "/var/lib/kestrova-notifier/last_trigger.yaml");
  EXPECT_EQ(doc.at("state_found"), true);
  EXPECT_EQ(doc.at("now"), L + 1000);
  EXPECT_EQ(doc.at("delay_ns"), -kDelay);
  EXPECT_EQ(doc.at("delay_source"), "environment");
  EXPECT_EQ(doc.at("stored"), L + 400);
  EXPECT_EQ(doc.at("stored_age"), 600);
  EXPECT_EQ(doc.at("folder_changed"), nullptr);
  EXPECT_EQ(doc.at("overdue_after"), kOverdueAfterSec);
  EXPECT_EQ(doc.at("events_without_targets"), nlohmann::json::array({"LONELY"}));
  EXPECT_EQ(doc.at("unused"), nlohmann::json::parse(R"([
      {"event": "OLD", "target": "ADMIN", "last": 1600000000},
      {"event": "OLD_NULL", "target": null, "last": null}])"));

  const nlohmann::json& pairs = doc.at("pairs");
  ASSERT_EQ(pairs.size(), report.rows.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const StatusRow& row = report.rows[i];
    const nlohmann::json& pair = pairs[i];
    // Each pair has 9 fields, so a field added or dropped fails here.
    EXPECT_EQ(pair.size(), 9u) << pair;
    EXPECT_EQ(pair.at("period"), row.period) << pair;
    // A stored 0 means never fired and is written as null, not 0.
    EXPECT_EQ(pair.at("last"), row.last == 0 ? nlohmann::json() : nlohmann::json(row.last));
    const bool scheduled = row.status == PairStatus::Due || row.status == PairStatus::Waiting;
    EXPECT_EQ(pair.at("next"), scheduled ? nlohmann::json(row.next) : nlohmann::json()) << pair;
    EXPECT_EQ(pair.at("left"), scheduled ? nlohmann::json(row.left) : nlohmann::json()) << pair;
    const bool due = row.status == PairStatus::Due;
    EXPECT_EQ(pair.at("due_for"), due ? nlohmann::json(row.dueFor) : nlohmann::json()) << pair;
    EXPECT_EQ(pair.at("overdue"), row.overdue) << pair;
  }
  auto status = [&](size_t i) {
    return pairs[i].at("event").get<std::string>() + "/" +
           pairs[i].at("target").get<std::string>() + " " +
           pairs[i].at("status").get<std::string>();
  };
  // ANOTHER sorts first by bytes; the indexes below follow this order.
  EXPECT_EQ(status(0), "ANOTHER/ADMIN unsupported_event");
  EXPECT_EQ(status(1), "REALTIME_MALWARE_FOUND/ADMIN waiting");
  EXPECT_EQ(status(2), "REALTIME_MALWARE_FOUND/NOBODY unsupported_target");
  EXPECT_EQ(status(3), "SCRIPT_BLOCKED/ADMIN due");
  EXPECT_EQ(status(4), "SCRIPT_BLOCKED/SCRIPT disabled");
  // Period 5400 stored at L is due when T = L + 5400, at clock L + 5100 with this delay, leaving
  // 4100 s.
  EXPECT_EQ(pairs[1].at("next"), L + 5400 - 300);
  EXPECT_EQ(pairs[1].at("left"), L + 5100 - (L + 1000));
  // Due since L + 300, but only since the store at L + 400 could a run have triggered it.
  EXPECT_EQ(pairs[3].at("due_for"), 600);
  // 600 s due is past kOverdueAfterSec here.
  EXPECT_EQ(pairs[3].at("overdue"), true);

  // Without a state file: when its folder changed, and no store.
  const StatusReport missing = computeStatus(rules, nullptr, fixedClock, kDelay, {{}, L + 10});
  // The reports made from here on have no state file.
  s.stateFound = false;
  const nlohmann::json none = nlohmann::json::parse(formatJson(missing, s));
  EXPECT_EQ(none.at("stored"), nullptr);
  EXPECT_EQ(none.at("stored_age"), nullptr);
  EXPECT_EQ(none.at("folder_changed"), L + 10);
  // pairs[3] is SCRIPT_BLOCKED/ADMIN, never fired and due since 900. The later folder change at L
  // + 10 gives 1000 - 10 = 990 s.
  EXPECT_EQ(none.at("pairs")[3].at("due_for"), 990);
  // Without a store time (nothing could be examined), no pair is timed.
  const nlohmann::json unknown =
      nlohmann::json::parse(formatJson(computeStatus(rules, nullptr, fixedClock, kDelay), s));
  // A report without any store time has no folder time either, and its pairs get no due-for and
  // are never overdue.
  EXPECT_EQ(unknown.at("folder_changed"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("due_for"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("overdue"), false);
}

}  // namespace
}  // namespace et
