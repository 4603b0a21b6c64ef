#include "event-triggerer-status/check.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer-status/report_testing.h"

namespace et {
namespace {

using namespace status_test;

// The settings of a check with the ranges -w `warning` and -c `critical`.
CheckSettings ranges(const char* warning, const char* critical) {
  CheckSettings settings;
  settings.warning = *parseThresholdRange(warning);
  settings.critical = *parseThresholdRange(critical);
  return settings;
}

// The verdicts of a check after the last run stored the state `age` seconds ago and triggered
// the pairs then due: SCRIPT_BLOCKED/ADMIN (10m) is due again from 10m after that run, and
// overdue two minutes later; REALTIME_MALWARE_FOUND/ADMIN (1d) waits.
TEST(StatusCheck, CheckVerdicts) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 60, enabled: false}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 86400}, NOBODY: {}}\n");
  const int64_t now = L + 100'000;
  const auto stateStoredAgo = [&](int64_t age) {
    const std::string t = std::to_string(now - age - 300);
    return stateOf("SCRIPT_BLOCKED: {ADMIN: " + t + "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + t +
                   "}\n");
  };
  const std::string perf = " | store_age=";
  const struct Case {
    int64_t age;
    bool stateFile;  // false: none, its folder was made `age` seconds ago
    CheckSettings settings;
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
      {721, true, ranges("3600", "7200"), Verdict::Critical,
       "CRITICAL - last store 12m1s ago, 1 of 2 scheduled pairs overdue: SCRIPT_BLOCKED/ADMIN due "
       "for 2m1s | store_age=721s;3600;7200;0 pairs=2;;;0 overdue=1;;0;0;2\n"},
      {400, true, ranges("300", "900"), Verdict::Warning,
       "WARNING - last store 6m40s ago (warning after 5m), 2 scheduled pairs, none overdue | "
       "store_age=400s;300;900;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      // The clock was set back since the store: a time fault.
      {-300,
       true,
       {},
       Verdict::Warning,
       "WARNING - last store 5m ahead of the clock, 2 scheduled pairs, none overdue, 2 stored "
       "ahead of the reference time: REALTIME_MALWARE_FOUND/ADMIN by 5m, SCRIPT_BLOCKED/ADMIN by "
       "5m | store_age=0s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      // No run has read the state since its folder was made: after an install, within the
      // minute; later, never-fired pairs are overdue.
      {30,
       false,
       {},
       Verdict::Ok,
       "OK - no state stored since its folder was made 30s ago, 2 scheduled pairs, none overdue | "
       "store_age=30s;120;600;0 pairs=2;;;0 overdue=0;;0;0;2\n"},
      {3600,
       false,
       {},
       Verdict::Critical,
       "CRITICAL - no state stored since its folder was made 1h ago (critical after 10m), 2 of 2 "
       "scheduled pairs overdue: REALTIME_MALWARE_FOUND/ADMIN due for 1h, SCRIPT_BLOCKED/ADMIN due "
       "for 1h | store_age=3600s;120;600;0 pairs=2;;;0 overdue=2;;0;0;2\n"},
  };
  fixedNow = {now, 0};
  for (const Case& c : cases) {
    const lastTrigger state = stateStoredAgo(c.age);
    StatusSources s = sources();
    s.stateFound = c.stateFile;
    const StoreTime store =
        c.stateFile ? StoreTime{.stored = now - c.age} : StoreTime{.noStateSince = now - c.age};
    const StatusReport report =
        computeStatus(rules, c.stateFile ? &state : nullptr, fixedClock, kDelay, store);
    const CheckResult check = formatCheck(report, s, c.settings);
    EXPECT_EQ(check.verdict, c.verdict) << c.line;
    EXPECT_EQ(check.line, c.line);
  }

  // All four pairs overdue: three are named.
  const config four = rulesOf(
      "rules: {SCRIPT_BLOCKED: {ADMIN: {}, SCRIPT: {}}, REALTIME_MALWARE_FOUND: {ADMIN: {}, "
      "SCRIPT: {}}}");
  const CheckResult all = formatCheck(
      computeStatus(four, nullptr, fixedClock, kDelay, {.noStateSince = now - 200}), sources(), {});
  EXPECT_EQ(all.line.substr(0, all.line.find(" | ")),
            "CRITICAL - no state stored since its folder was made 3m20s ago (warning after 2m), 4 "
            "of 4 scheduled pairs overdue: REALTIME_MALWARE_FOUND/ADMIN due for 3m20s, "
            "REALTIME_MALWARE_FOUND/SCRIPT due for 3m20s, SCRIPT_BLOCKED/ADMIN due for 3m20s and 1 "
            "more");
  const auto firstPart = [&](std::string_view rules) {
    const std::string line =
        formatCheck(computeStatus(rulesOf(rules), nullptr, fixedClock, kDelay, {.stored = now}),
                    sources(), {})
            .line;
    return line.substr(0, line.find(" | "));
  };
  EXPECT_EQ(firstPart("rules: {SCRIPT_BLOCKED: {ADMIN: {}}}"),
            "OK - last store 0s ago, 1 scheduled pair, none overdue");
  EXPECT_EQ(firstPart("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}, OTHER: {ADMIN: {}}}"),
            "OK - last store 0s ago, no scheduled pair");

  // Nothing tells when runs last stored a state whose file could not be examined.
  const CheckResult unknown =
      formatCheck(computeStatus(rules, nullptr, fixedClock, kDelay), sources(), {});
  EXPECT_EQ(unknown.verdict, Verdict::Unknown);
  EXPECT_EQ(unknown.line,
            "UNKNOWN - cannot tell when runs last stored the state: cannot examine "
            "/var/lib/kestrova-notifier/last_trigger.yaml\n");
  StatusSources none = sources();
  none.stateFound = false;
  EXPECT_EQ(formatCheck(computeStatus(rules, nullptr, fixedClock, kDelay), none, {}).line,
            "UNKNOWN - cannot tell when runs last stored the state: no state file, and neither "
            "its folder's birth nor the program's install is known\n");
  // Where the folder's birth is not known, the program's install is the mark.
  const CheckResult installed = formatCheck(
      computeStatus(rules, nullptr, fixedClock, kDelay,
                    {.noStateSince = now - 30, .noStateSource = NoStateSince::ProgramInstall}),
      none, {});
  EXPECT_EQ(installed.line.substr(0, installed.line.find(" | ")),
            "OK - no state stored since the program was installed 30s ago, 2 scheduled pairs, "
            "none overdue");
}

// A time ahead of the clock is a fault the runs cannot tell: the clock was set back since a
// store, or a run stored its times with the clock fast (or a smaller delay than the check's).
// Such a pair waits longer than its period, and a store ahead makes the last store look new.
TEST(StatusCheck, TimeFaults) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 86400}}\n");
  const int64_t now = L + 100'000;
  const int64_t T = now - 300;
  constexpr int64_t kYear = 365 * 86400;
  const struct Case {
    const char* what;
    int64_t scriptBlocked, malwareFound;  // the stored times
    int64_t stored;
    Verdict verdict;
    std::string line;
  } cases[] = {
      {"healthy", T - 100, T - 100, now - 30, Verdict::Ok,
       "OK - last store 30s ago, 2 scheduled pairs, none overdue"},
      // The last good store was made with the clock an hour fast, and every run since fails: a
      // pair due for 12 minutes by the clock is overdue all the same.
      {"a store ahead of the clock, runs failing since", T - 600 - 720, T - 100, now + 3598,
       Verdict::Critical,
       "CRITICAL - last store 59m58s ahead of the clock, 1 of 2 scheduled pairs overdue: "
       "SCRIPT_BLOCKED/ADMIN due for 12m"},
      {"a store ahead of the clock, nothing due yet", T - 100, T - 100, now + 3598,
       Verdict::Warning,
       "WARNING - last store 59m58s ahead of the clock, 2 scheduled pairs, none overdue"},
      // One run with the clock a year fast: the runs since store again, but fire neither pair
      // for a year.
      {"times stored a year ahead", T + kYear, T + kYear, now - 30, Verdict::Critical,
       "CRITICAL - last store 30s ago, 2 scheduled pairs, none overdue, 2 stored ahead of the "
       "reference time: REALTIME_MALWARE_FOUND/ADMIN by 365d (more than its period of 1d), "
       "SCRIPT_BLOCKED/ADMIN by 365d (more than its period of 10m)"},
      {"an hour ahead, within the period", T - 100, T + 3600, now - 30, Verdict::Warning,
       "WARNING - last store 30s ago, 2 scheduled pairs, none overdue, 1 stored ahead of the "
       "reference time: REALTIME_MALWARE_FOUND/ADMIN by 1h"},
      // The service runs with DELAY_COLLECTING_EVENTS=1m, the check with the default.
      {"the runs' delay smaller than the check's", now - 90, T - 100, now - 30, Verdict::Warning,
       "WARNING - last store 30s ago, 2 scheduled pairs, none overdue, 1 stored ahead of the "
       "reference time: SCRIPT_BLOCKED/ADMIN by 3m30s"},
      {"a second ahead, a store old enough to warn", T - 100, T + 1, now - 130, Verdict::Warning,
       "WARNING - last store 2m10s ago (warning after 2m), 2 scheduled pairs, none overdue, 1 "
       "stored ahead of the reference time: REALTIME_MALWARE_FOUND/ADMIN by 1s"},
  };
  fixedNow = {now, 0};
  for (const Case& c : cases) {
    const lastTrigger state =
        stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(c.scriptBlocked) +
                "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + std::to_string(c.malwareFound) + "}\n");
    const CheckResult check = formatCheck(
        computeStatus(rules, &state, fixedClock, kDelay, {.stored = c.stored}), sources(), {});
    EXPECT_EQ(check.verdict, c.verdict) << c.what;
    EXPECT_EQ(check.line.substr(0, check.line.find(" | ")), c.line) << c.what;
  }
}

// The thresholds as ranges: which one the age passed, and how, in the line and its data.
TEST(StatusCheck, ThresholdRanges) {
  const config rules = rulesOf("rules: {REALTIME_MALWARE_FOUND: {ADMIN: {period: 86400}}}");
  const int64_t now = L + 100'000;
  const lastTrigger state =
      stateOf("REALTIME_MALWARE_FOUND: {ADMIN: " + std::to_string(now - 400) + "}\n");
  const struct Case {
    const char* warning;
    const char* critical;
    int64_t age;
    Verdict verdict;
    std::string line;
  } cases[] = {
      {"10:", "5:", 7, Verdict::Warning,
       "WARNING - last store 7s ago (warning under 10s), 1 scheduled pair, none overdue | "
       "store_age=7s;10:;5:;0"},
      {"10:", "5:", 3, Verdict::Critical,
       "CRITICAL - last store 3s ago (critical under 5s), 1 scheduled pair, none overdue | "
       "store_age=3s;10:;5:;0"},
      {"@1m:2m", "@90:100", 95, Verdict::Critical,
       "CRITICAL - last store 1m35s ago (critical from 1m30s to 1m40s), 1 scheduled pair, none "
       "overdue | store_age=95s;@60:120;@90:100;0"},
      {"@1m:2m", "@90:100", 70, Verdict::Warning,
       "WARNING - last store 1m10s ago (warning from 1m to 2m), 1 scheduled pair, none overdue | "
       "store_age=70s;@60:120;@90:100;0"},
      {"@1m:2m", "@90:100", 130, Verdict::Ok,
       "OK - last store 2m10s ago, 1 scheduled pair, none overdue | "
       "store_age=130s;@60:120;@90:100;0"},
      {"@~:30", "@~:10", 20, Verdict::Warning,
       "WARNING - last store 20s ago (warning up to 30s), 1 scheduled pair, none overdue | "
       "store_age=20s;@~:30;@~:10;0"},
      {"@1h:", "@2h:", 7200, Verdict::Critical,
       "CRITICAL - last store 2h ago (critical from 2h on), 1 scheduled pair, none overdue | "
       "store_age=7200s;@3600:;@7200:;0"},
      {"~:2m", "~:10m", 121, Verdict::Warning,
       "WARNING - last store 2m1s ago (warning after 2m), 1 scheduled pair, none overdue | "
       "store_age=121s;~:120;~:600;0"},
  };
  fixedNow = {now, 0};
  for (const Case& c : cases) {
    const CheckResult check =
        formatCheck(computeStatus(rules, &state, fixedClock, kDelay, {.stored = now - c.age}),
                    sources(), ranges(c.warning, c.critical));
    EXPECT_EQ(check.verdict, c.verdict) << c.line;
    EXPECT_EQ(check.line.substr(0, check.line.find(" pairs=")), c.line);
  }
}

// -v names every pair in the line; -vv adds a line of the settings, -vvv one of what the
// verdict rests on.
TEST(StatusCheck, Verbosity) {
  const config rules = rulesOf(
      "rules: {SCRIPT_BLOCKED: {ADMIN: {}, SCRIPT: {}}, REALTIME_MALWARE_FOUND: {ADMIN: {}, "
      "SCRIPT: {}}, OTHER: {ADMIN: {}}}");
  const lastTrigger state = stateOf("OLD: {ADMIN: 5}\n");
  fixedNow = {L + 1000, 250'000'000};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay, {.stored = L + 800});
  CheckSettings settings = ranges("120", "~:1h");
  const std::string line0 =
      "CRITICAL - last store 3m20s ago (warning after 2m), 4 of 4 scheduled pairs overdue: "
      "REALTIME_MALWARE_FOUND/ADMIN due for 3m20s, REALTIME_MALWARE_FOUND/SCRIPT due for 3m20s, "
      "SCRIPT_BLOCKED/ADMIN due for 3m20s";
  const std::string perf = " | store_age=200s;120;~:3600;0 pairs=4;;;0 overdue=4;;0;0;4\n";
  EXPECT_EQ(formatCheck(report, sources(), settings).line, line0 + " and 1 more" + perf);
  settings.verbosity = 1;
  const std::string line1 = line0 + ", SCRIPT_BLOCKED/SCRIPT due for 3m20s" + perf;
  EXPECT_EQ(formatCheck(report, sources(), settings).line, line1);
  settings.verbosity = 2;
  settings.timeout = 30;
  const std::string line2 =
      "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
      "/var/lib/kestrova-notifier/last_trigger.yaml, delay 5m (the default), --overdue 2m, -w "
      "120, -c ~:3600, -t 30s\n";
  EXPECT_EQ(formatCheck(report, sources(), settings).line, line1 + line2);
  settings.verbosity = 3;
  EXPECT_EQ(formatCheck(report, sources(), settings).line,
            line1 + line2 +
                "clock 1700001000.250000000, reference time 1700000700.250000000, store time "
                "1700000800 (the state file's modification time), pairs in the rules: 5, "
                "scheduled: 4, entries of the state no rule names: 1\n");
}

// Findings of the hook rules make an otherwise healthy check a warning, and the line names the
// first of them; a worse verdict stays.
TEST(StatusCheck, HooksFindingsWarn) {
  const config rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}");
  const int64_t now = L + 100'000;
  fixedNow = {now, 0};
  const std::vector<HooksFinding> one = {{4, "unknown key \"a|b\" in X/Y, ignored"}};
  const std::vector<HooksFinding> two = {{4, "first"}, {9, "second"}};
  const auto check = [&](int64_t age, std::span<const HooksFinding> findings) {
    const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(now - 300) + "}");
    return formatCheck(computeStatus(rules, &state, fixedClock, kDelay, {.stored = now - age}),
                       sources(), {}, findings);
  };
  CheckResult r = check(10, one);
  EXPECT_EQ(r.verdict, Verdict::Warning);
  EXPECT_EQ(r.line,
            "WARNING - last store 10s ago, 1 scheduled pair, none overdue, 1 finding in the hooks "
            "file, on line 4: unknown key \"a\\x7cb\" in X/Y, ignored | store_age=10s;120;600;0 "
            "pairs=1;;;0 overdue=0;;0;0;1\n");
  r = check(10, two);
  EXPECT_EQ(r.verdict, Verdict::Warning);
  EXPECT_NE(r.line.find(", 2 findings in the hooks file, the first on line 4: first | "),
            std::string::npos)
      << r.line;
  r = check(700, two);
  EXPECT_EQ(r.verdict, Verdict::Critical);
  EXPECT_TRUE(r.line.starts_with("CRITICAL - last store 11m40s ago (critical after 10m), "))
      << r.line;
  EXPECT_NE(r.line.find(", 2 findings in the hooks file, the first on line 4: first | "),
            std::string::npos)
      << r.line;
  EXPECT_EQ(check(10, {}).verdict, Verdict::Ok);
}

// The check of a hooks file: the verdict by what the command would make of the file, the first
// finding in the line and every finding on a line of its own, each one line whatever a name
// holds.
TEST(StatusCheck, HooksCheckLines) {
  const std::string path = "/tmp/new|hooks.yaml";
  HooksRead read{.rules = rulesOf("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: "
                                  "{enabled: no}}, OTHER: {ADMIN: }}"),
                 .findings = {}};
  CheckResult r = formatHooksCheck(path, read);
  EXPECT_EQ(r.verdict, Verdict::Ok);
  EXPECT_EQ(r.line, "OK - /tmp/new\\x7chooks.yaml: 3 pairs, 1 scheduled, no findings\n");
  read.findings = {{1, "unsupported event \"OTHER\""}, {7, "unknown key \"a\nb\""}};
  r = formatHooksCheck(path, read);
  EXPECT_EQ(r.verdict, Verdict::Warning);
  EXPECT_EQ(r.line,
            "WARNING - /tmp/new\\x7chooks.yaml: 3 pairs, 1 scheduled, 2 findings, the first on "
            "line 1: unsupported event \"OTHER\"\n"
            "/tmp/new\\x7chooks.yaml:1: unsupported event \"OTHER\"\n"
            "/tmp/new\\x7chooks.yaml:7: unknown key \"a\\x0ab\"\n");
  const struct {
    Error error;
    Verdict verdict;
    std::string line;
  } failures[] = {
      {Error("yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `x` into uint32"),
       Verdict::Critical,
       "CRITICAL - error while reading notifier config: /tmp/new\\x7chooks.yaml: yaml: unmarshal "
       "errors: line 3: cannot unmarshal !!str `x` into uint32\n"},
      {Error("EOF"), Verdict::Critical,
       "CRITICAL - error while reading notifier config: /tmp/new\\x7chooks.yaml: EOF\n"},
      {Error("open /tmp/new|hooks.yaml: permission denied", EACCES), Verdict::Unknown,
       "UNKNOWN - error while reading notifier config: open /tmp/new\\x7chooks.yaml: permission "
       "denied\n"},
      {Error("yaml: input error: read /tmp/new|hooks.yaml: is a directory", EISDIR),
       Verdict::Unknown,
       "UNKNOWN - error while reading notifier config: yaml: input error: read "
       "/tmp/new\\x7chooks.yaml: is a directory\n"},
  };
  for (const auto& f : failures) {
    r = formatHooksCheck(path, std::unexpected(f.error));
    EXPECT_EQ(r.verdict, f.verdict) << f.error.text();
    EXPECT_EQ(r.line, f.line);
  }
}

// A check's status is one line, and what follows a "|" in it is performance data: an error
// text that goes on over lines is joined, and a "|" or a control character in it (from a path
// or a value of the file) is escaped.
TEST(StatusCheck, UnknownIsOneLine) {
  EXPECT_EQ(formatUnknown("error while reading notifier config: yaml: unmarshal errors:\n  line "
                          "3: cannot unmarshal !!str `a|b` into uint32\n  line 4: cannot "
                          "unmarshal !!str `c` into uint32"),
            "UNKNOWN - error while reading notifier config: yaml: unmarshal errors: line 3: cannot "
            "unmarshal !!str `a\\x7cb` into uint32; line 4: cannot unmarshal !!str `c` into "
            "uint32\n");
  EXPECT_EQ(formatUnknown("open /tmp/a\rb|: permission denied"),
            "UNKNOWN - open /tmp/a\\x0db\\x7c: permission denied\n");
}

}  // namespace
}  // namespace et
