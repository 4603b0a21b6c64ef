/*
 * Checks formatMetrics against whole and partial expositions of reports built by computeStatus
 * from the status_test helpers at a fixed clock, and, where promtool is installed, lints the
 * output with it.
 */
#include "event-triggerer-status/metrics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "event-triggerer-status/report_testing.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using namespace status_test;

// The whole exposition of a small report: a due pair, one stored ahead of the reference time,
// and one skipped for an unsupported event whose rule also disables it.
TEST(StatusMetrics, ExpositionOfASmallReport) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n"
      "  REALTIME_MALWARE_FOUND: {SCRIPT: {period: 3600}}\n"
      "  OTHER: {ADMIN: {enabled: false}}\n");
  const lastTrigger state =
      stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) +
              "}\nREALTIME_MALWARE_FOUND: {SCRIPT: " + std::to_string(L + 760) + "}\n");
  // T is L + 700. SCRIPT_BLOCKED fell due at L + 900, but the store at L + 990 is later, so it has
  // been due for 10 s, under the 120 s limit. REALTIME_MALWARE_FOUND is stored 60 s ahead of T and
  // waits until L + 760 + 3600 + 300.
  fixedNow = {L + 1000, 0};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay, {.stored = L + 990});
  // OTHER is neither supported nor enabled, so it has no next, overdue or ahead sample. Its last
  // trigger shows 0. The store at L + 990 lies behind the clock, so store_ahead is 0.
  EXPECT_EQ(formatMetrics(report, {}),
            "# HELP event_triggerer_file_read_success Whether the file was read and decoded (a "
            "missing state file counts as read: nothing has fired yet).\n"
            "# TYPE event_triggerer_file_read_success gauge\n"
            "event_triggerer_file_read_success{file=\"hooks\"} 1\n"
            "event_triggerer_file_read_success{file=\"state\"} 1\n"
            "# HELP event_triggerer_last_store_timestamp_seconds When runs last stored the state: "
            "the state file's modification time (absent while there is none).\n"
            "# TYPE event_triggerer_last_store_timestamp_seconds gauge\n"
            "event_triggerer_last_store_timestamp_seconds 1700000990\n"
            "# HELP event_triggerer_store_ahead_seconds How far the last store lies ahead of the "
            "clock, which has been set back since (0 when it does not).\n"
            "# TYPE event_triggerer_store_ahead_seconds gauge\n"
            "event_triggerer_store_ahead_seconds 0\n"
            "# HELP event_triggerer_overdue_after_seconds How long a pair may be due before it is "
            "overdue (--overdue).\n"
            "# TYPE event_triggerer_overdue_after_seconds gauge\n"
            "event_triggerer_overdue_after_seconds 120\n"
            "# HELP event_triggerer_pair_supported Whether the command supports the pair's event "
            "and target.\n"
            "# TYPE event_triggerer_pair_supported gauge\n"
            "event_triggerer_pair_supported{event=\"OTHER\",target=\"ADMIN\"} 0\n"
            "event_triggerer_pair_supported{event=\"REALTIME_MALWARE_FOUND\",target=\"SCRIPT\"} 1\n"
            "event_triggerer_pair_supported{event=\"SCRIPT_BLOCKED\",target=\"ADMIN\"} 1\n"
            "# HELP event_triggerer_pair_enabled Whether the pair's rule leaves it enabled.\n"
            "# TYPE event_triggerer_pair_enabled gauge\n"
            "event_triggerer_pair_enabled{event=\"OTHER\",target=\"ADMIN\"} 0\n"
            "event_triggerer_pair_enabled{event=\"REALTIME_MALWARE_FOUND\",target=\"SCRIPT\"} 1\n"
            "event_triggerer_pair_enabled{event=\"SCRIPT_BLOCKED\",target=\"ADMIN\"} 1\n"
            "# HELP event_triggerer_pair_last_trigger_timestamp_seconds When the pair last fired, "
            "as the state stores it (0 when it never did).\n"
            "# TYPE event_triggerer_pair_last_trigger_timestamp_seconds gauge\n"
            "event_triggerer_pair_last_trigger_timestamp_seconds{event=\"OTHER\",target=\"ADMIN\"} "
            "0\n"
            "event_triggerer_pair_last_trigger_timestamp_seconds{event=\"REALTIME_MALWARE_FOUND\","
            "target=\"SCRIPT\"} 1700000760\n"
            "event_triggerer_pair_last_trigger_timestamp_seconds{event=\"SCRIPT_BLOCKED\",target="
            "\"ADMIN\"} 1700000000\n"
            "# HELP event_triggerer_pair_next_trigger_timestamp_seconds The first second of the "
            "clock at which a run triggers the pair (scheduled pairs).\n"
            "# TYPE event_triggerer_pair_next_trigger_timestamp_seconds gauge\n"
            "event_triggerer_pair_next_trigger_timestamp_seconds{event=\"REALTIME_MALWARE_FOUND\","
            "target=\"SCRIPT\"} 1700004660\n"
            "event_triggerer_pair_next_trigger_timestamp_seconds{event=\"SCRIPT_BLOCKED\",target="
            "\"ADMIN\"} 1700000900\n"
            "# HELP event_triggerer_pair_overdue_seconds How long a due pair has been due while "
            "runs could have triggered it (0 when not due).\n"
            "# TYPE event_triggerer_pair_overdue_seconds gauge\n"
            "event_triggerer_pair_overdue_seconds{event=\"REALTIME_MALWARE_FOUND\",target="
            "\"SCRIPT\"} 0\n"
            "event_triggerer_pair_overdue_seconds{event=\"SCRIPT_BLOCKED\",target=\"ADMIN\"} 10\n"
            "# HELP event_triggerer_pair_ahead_seconds How far the pair's stored time lies ahead "
            "of the reference time, the clock less the delay (0 when it does not).\n"
            "# TYPE event_triggerer_pair_ahead_seconds gauge\n"
            "event_triggerer_pair_ahead_seconds{event=\"REALTIME_MALWARE_FOUND\",target="
            "\"SCRIPT\"} 60\n"
            "event_triggerer_pair_ahead_seconds{event=\"SCRIPT_BLOCKED\",target=\"ADMIN\"} 0\n");
}

// A file that cannot be read is a metric: without the hooks file there is no pair, without the
// state no pair's times and no store.
TEST(StatusMetrics, FilesThatCannotBeRead) {
  const config rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}");
  // Empty rules give no pair, so no series may carry an event label.
  const std::string noHooks = formatMetrics(computeStatus({}, nullptr, fixedClock, kDelay),
                                            {.hooksRead = false, .stateRead = true});
  // The leading newline makes the hooks sample start its own line.
  EXPECT_NE(noHooks.find("\nevent_triggerer_file_read_success{file=\"hooks\"} 0\n"
                         "event_triggerer_file_read_success{file=\"state\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(noHooks.find("{event="), std::string::npos);
  // With no state there are no stored times and no store time.
  const std::string noState = formatMetrics(computeStatus(rules, nullptr, fixedClock, kDelay),
                                            {.hooksRead = true, .stateRead = false});
  EXPECT_NE(noState.find("event_triggerer_file_read_success{file=\"state\"} 0\n"),
            std::string::npos);
  // The leading newline matches only a sample line, so this checks that no store value is written;
  // the HELP and TYPE lines start with "# ".
  EXPECT_EQ(noState.find("\nevent_triggerer_last_store_timestamp_seconds "), std::string::npos);
  EXPECT_NE(
      noState.find("event_triggerer_pair_enabled{event=\"SCRIPT_BLOCKED\",target=\"ADMIN\"} 1"),
      std::string::npos);
  // Not even the HELP and TYPE lines of these families appear.
  EXPECT_EQ(noState.find("_pair_last_trigger_"), std::string::npos);
  EXPECT_EQ(noState.find("_pair_overdue_"), std::string::npos);
}

// Labels are UTF-8 with the format's escapes, and two different names never share a series: a
// byte that is not UTF-8 is shown as \xNN, so a backslash is doubled before the format doubles
// it again. Prometheus's own linter finds nothing to say where it is installed.
TEST(StatusMetrics, LabelsOfAnyName) {
  config rules;
  // The table shows the byte 0xff as \xff, and the exposition doubles its backslash into BAD\\xff.
  rules.Rules["BAD\xff"]["ADMIN"] = {};
  // A literal backslash is doubled by the table and then again by the format, into BAD\\\\xff, so
  // it cannot collide with the name above.
  rules.Rules["BAD\\xff"]["ADMIN"] = {};
  // The quotes get the format's own escape. The newline becomes \x0a with its backslash doubled.
  // The valid UTF-8 target passes unchanged.
  rules.Rules["SAY \"HI\"\n"]["\xc3\xa9t\xc3\xa9"] = {};
  // Default rules leave every pair enabled, so each enabled sample is 1.
  const std::string text = formatMetrics(computeStatus(rules, nullptr, fixedClock, kDelay), {});
  EXPECT_NE(text.find("_pair_enabled{event=\"BAD\\\\xff\",target=\"ADMIN\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("_pair_enabled{event=\"BAD\\\\\\\\xff\",target=\"ADMIN\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("_pair_enabled{event=\"SAY \\\"HI\\\"\\\\x0a\",target=\"\xc3\xa9t\xc3\xa9\"} 1\n"),
      std::string::npos)
      << text;

  // The shell's command -v exits nonzero when promtool is not on the PATH, and the lint is then
  // skipped.
  if (::system("command -v promtool >/dev/null") != 0) {
    GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
  }
  const test::TempDir dir;
  const std::string file = dir.write("metrics.prom", text);
  const std::string lint = dir.file("lint");
  // promtool reads the exposition on stdin. The test passes only if it exits 0 and writes nothing,
  // so even a warning fails it.
  EXPECT_EQ(::system(("promtool check metrics < " + file + " > " + lint + " 2>&1").c_str()), 0);
  EXPECT_EQ(test::readFile(lint), "");
}

}  // namespace
}  // namespace et
