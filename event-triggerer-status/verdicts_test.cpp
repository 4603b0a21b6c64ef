// The command's sends and the status program's report, side by side on the same rules, state
// and clock: the pairs that the command triggers are those the report calls due, with the
// windows the command's plan gives them, and a pair the report has waiting is triggered by a run
// at the second the report gives as its next, and not by a run a second earlier.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event-triggerer-status/report.h"
#include "event-triggerer-status/report_testing.h"
#include "event-triggerer/run.h"

namespace et {
namespace {

using namespace status_test;

using Pair = std::pair<std::string, std::string>;

// The pairs that the command's sends trigger for `rules` and `state` at the clock `now`.
std::set<Pair> triggered(const config& rules, const lastTrigger& state, ClockTime now,
                         int64_t delayNs) {
  const RunPlan plan = planRun(
      rules, &state, [&] { return now; }, delayNs);
  std::set<Pair> sent;
  const Status walked =
      sendPlan(plan, RunSettings{},
               [&](std::string_view event, std::string_view target, int64_t, int64_t) -> Status {
                 sent.emplace(event, target);
                 return {};
               });
  EXPECT_TRUE(walked.has_value());
  return sent;
}

TEST(Verdicts, TheSendsAndTheReportAgreeOnEveryPair) {
  const struct Case {
    const char* what;
    const char* rules;
    const char* state;
    int64_t delayNs;
  } cases[] = {
      {"every kind of pair",
       "rules:\n"
       "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 900, enabled: false},\n"
       "                   admin: {}, NOBODY: {enabled: true}}\n"
       "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 5400, enabled: ~}, SCRIPT: }\n"
       "  OTHER_EVENT: {ADMIN: {period: 0}}\n"
       "  script_blocked: {ADMIN: {}}\n",
       "SCRIPT_BLOCKED: {ADMIN: 1699999000, SCRIPT: 1}\n"
       "REALTIME_MALWARE_FOUND: {ADMIN: 1700000000}\n",
       kDelay},
      {"periods at and around the elapsed time",
       "rules:\n"
       "  SCRIPT_BLOCKED: {ADMIN: {period: 700}, SCRIPT: {period: 701}}\n"
       "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 699}, SCRIPT: {period: 4294967295}}\n",
       "SCRIPT_BLOCKED: {ADMIN: 1700000000, SCRIPT: 1700000000}\n"
       "REALTIME_MALWARE_FOUND: {ADMIN: 1700000000}\n",
       kDelay},
      {"stored times ahead of the reference time, period 0",
       "rules:\n"
       "  SCRIPT_BLOCKED: {ADMIN: {period: 0}, SCRIPT: {period: 0}}\n",
       "SCRIPT_BLOCKED: {ADMIN: 1700001000, SCRIPT: 1700000701}\n", kDelay},
      {"a negative delay, an event read as null, no state for another",
       "rules:\n"
       "  SCRIPT_BLOCKED: {ADMIN: {period: 60}, SCRIPT: {period: 86400}}\n"
       "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 60}}\n",
       "SCRIPT_BLOCKED: ~\n", -kDelay},
      {"a stored time far in the past", "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 4294967295}}\n",
       "SCRIPT_BLOCKED: {ADMIN: -9223372036854775808}\n", kDelay},
  };
  fixedNow = {L + 1000, 500'000'000};
  for (const Case& c : cases) {
    const config rules = rulesOf(c.rules);
    const lastTrigger state = stateOf(c.state);
    const StatusReport report = computeStatus(rules, &state, fixedClock, c.delayNs);
    size_t pairs = 0;
    for (const auto& [event, targets] : rules.Rules)
      pairs += targets.size();
    EXPECT_EQ(report.rows.size(), pairs) << c.what;

    const std::set<Pair> sentNow = triggered(rules, state, fixedNow, c.delayNs);
    for (const StatusRow& row : report.rows) {
      const Pair pair{std::string(row.event), std::string(row.target)};
      const std::string what = std::string(c.what) + ": " + pair.first + "/" + pair.second;
      EXPECT_EQ(sentNow.contains(pair), row.status == PairVerdict::Due) << what;
      if (row.status != PairVerdict::Waiting || row.next > kMax / 2) continue;
      EXPECT_TRUE(triggered(rules, state, {row.next, 0}, c.delayNs).contains(pair)) << what;
      EXPECT_FALSE(triggered(rules, state, {row.next - 1, 0}, c.delayNs).contains(pair)) << what;
    }
  }
}

}  // namespace
}  // namespace et
