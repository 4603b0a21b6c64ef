/*
 * Builds a report with computeStatus from fixed rules, states and clock readings, then checks
 * formatTable's text. Each test sets the shared fixedNow before computing, because fixedClock
 * reads that global. Dates are compared through et::test::localDate, so the expected text holds in
 * any local zone.
 */
#include "event-triggerer-status/table.h"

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
#include "testing/text.h"

namespace et {
namespace {

using namespace status_test;

TEST(StatusTable, TableForPeople) {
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
  // The clock is 1000 s after the store at L; with the 300 s delay, the reference time is L + 700.
  fixedNow = {L + 1000, 0};
  // Runs last stored at L, and a pair due for a minute is overdue.
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay, {.stored = L}, 60);
  // Only the first line is the header; the table starts after its newline, and the header is then
  // cut at that newline.
  std::string header = formatTable(report, sources());
  const std::string table = header.substr(header.find('\n') + 1);
  header.resize(header.find('\n'));

  // The zone name is worked out with strftime's %Z from the same local time, so the header's zone
  // matches wherever the test runs.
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
  // No column is widened by its last cell. LEFT's reasons run on under NEXT, and NEXT is padded to
  // the width of a date. For example, the ADMIN row's next time is L + 5400 + 300 = L + 5700,
  // which leaves 5700 - 1000 = 4700 s, or 1h18m20s.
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

TEST(StatusTable, TableHeaderAndOddNames) {
  // Names as a YAML file can give them: a line break, an escape sequence, a letter beyond
  // ASCII, a byte that is not UTF-8 (from a !!binary key), and a name that spells out what the
  // table shows for that byte.
  config rules;
  // Cells are shown escaped: a line break becomes \x0a (6 columns for "A\nB"), and ESC becomes
  // \x1b.
  rules.Rules["A\nB"]["\x1b[31m"] = {};
  rules.Rules["BAD\xff"]["ADMIN"] = {};
  // A real backslash followed by "xff" is shown as BAD\\xff, while the raw byte 0xff is shown as
  // BAD\xff, so the two names stay different.
  rules.Rules["BAD\\xff"]["ADMIN"] = {};
  // é is two bytes but takes one column. With an EVENT width of 8 plus the 2-space gap, it is
  // followed by 9 spaces.
  rules.Rules["\xc3\xa9"]["ADMIN"] = {};
  fixedNow = {L, 0};
  // There is no state and no StoreTime, so the header has no "since" part. A delay of
  // 1,500,000,000 ns is shown as 1.5s.
  const StatusReport report = computeStatus(rules, nullptr, fixedClock, 1'500'000'000);
  StatusSources s = sources();
  s.stateFound = false;
  s.delay = DelaySource::Environment;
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

  // The same report with another DelaySource changes only the note after the delay.
  s.delay = DelaySource::InvalidEnvironment;
  EXPECT_NE(formatTable(report, s).find(
                "delay 1.5s (the default: DELAY_COLLECTING_EVENTS is not a duration)"),
            std::string::npos);
  // With no rules there are no rows, so the table is replaced by a single line.
  const std::string empty = formatTable(computeStatus(config{}, nullptr, fixedClock, kDelay), s);
  EXPECT_EQ(empty.substr(empty.find('\n') + 1), "no (event, target) pair in the rules\n");
}

// Times stored ahead of the reference time are named after LEFT, with a note on what that
// means; without a state file the header says since when none was stored.
TEST(StatusTable, TimesAheadAndNoState) {
  // This store is 10 s before the clock, so the due REALTIME_MALWARE_FOUND pair (last at 5) shows
  // LEFT as 0s, not overdue.
  const config rules = rulesOf(
      "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {}}, REALTIME_MALWARE_FOUND: "
      "{ADMIN: {period: 60}}}");
  // T = L + 700.
  const lastTrigger state =
      stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L + 4300) +
              ", SCRIPT: " + std::to_string(L + 701) + "}\nREALTIME_MALWARE_FOUND: {ADMIN: 5}\n");
  // ADMIN at L + 4300 is 3600 s past the reference time L + 700: its next is L + 4300 + 600 + 300
  // = L + 5200, with 4200 s (1h10m) left. SCRIPT, with a period of 0, at L + 701 is 1 s ahead, and
  // its next is L + 1001.
  fixedNow = {L + 1000, 0};
  const std::string text =
      formatTable(computeStatus(rules, &state, fixedClock, kDelay, {.stored = L + 990}), sources());
  EXPECT_EQ(
      text.substr(text.find('\n') + 1),
      "EVENT                   TARGET  PERIOD  LAST                 NEXT                 LEFT\n"
      "REALTIME_MALWARE_FOUND  ADMIN   1m      " +
          et::test::localDate(5) + "  now                  0s\n" +
          "SCRIPT_BLOCKED          ADMIN   10m     " + et::test::localDate(L + 4300) + "  " +
          et::test::localDate(L + 5200) + "  1h10m (stored 1h ahead)\n" +
          "SCRIPT_BLOCKED          SCRIPT  0s      " + et::test::localDate(L + 701) + "  " +
          et::test::localDate(L + 1001) +
          "  1s (stored 1s ahead)\n"
          "\n"
          "stored ahead: after the reference time (the clock less the delay), so runs "
          "stored them with a clock ahead of this one or a smaller delay; each waits that "
          "much longer than its period\n");

  StatusSources s = sources();
  s.stateFound = false;
  // Cuts the header before ", delay " so that only the files and the store part are compared.
  const auto header = [&](const StoreTime& store) {
    const std::string text =
        formatTable(computeStatus(rules, nullptr, fixedClock, kDelay, store), s);
    return text.substr(0, text.find(", delay "));
  };
  // The default source reads "since its folder was made". L + 820 is 180 s before the clock, so it
  // shows 3m ago.
  EXPECT_EQ(header({.noStateSince = L + 820}),
            "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
            "/var/lib/kestrova-notifier/last_trigger.yaml (none: no run has stored one since its "
            "folder was made 3m ago)");
  // A time 60 s after the clock is shown as "1m ahead of the clock", not as a negative age.
  EXPECT_EQ(header({.noStateSince = L + 1060, .noStateSource = NoStateSince::ProgramInstall}),
            "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
            "/var/lib/kestrova-notifier/last_trigger.yaml (none: no run has stored one since the "
            "program was installed 1m ahead of the clock)");
  // A state file that was found, with no store but a noStateSince, is reported as "empty" rather
  // than "none".
  s.stateFound = true;
  EXPECT_EQ(header({.noStateSince = L + 820, .noStateSource = NoStateSince::StateFileMade}),
            "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
            "/var/lib/kestrova-notifier/last_trigger.yaml (empty: no run has stored one since it "
            "was made 3m ago)");
}

}  // namespace
}  // namespace et
