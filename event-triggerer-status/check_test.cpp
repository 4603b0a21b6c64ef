#include "event-triggerer-status/check.h"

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

namespace et {
namespace {

using namespace status_test;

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
  fixedNow = {now, 0};
  for (const Case& c : cases) {
    const lastTrigger state = stateStoredAgo(c.age);
    StatusSources s = sources();
    s.stateFound = c.stateFile;
    const StoreTime store = c.stateFile ? StoreTime{now - c.age, {}} : StoreTime{{}, now - c.age};
    const StatusReport report =
        computeStatus(rules, c.stateFile ? &state : nullptr, fixedClock, kDelay, store);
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
  const auto firstPart = [&](std::string_view rules) {
    const std::string line =
        formatCheck(computeStatus(rulesOf(rules), nullptr, fixedClock, kDelay, {now, {}}),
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
