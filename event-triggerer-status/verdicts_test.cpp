// The command's walk over the rules and the status program's report, side by side on the same
// rules, state and clock: for every (event, target) of the rules, what the walk did (skipped
// it and why, triggered it, or left it waiting) is what the report says it would do. The walk's
// reasons are read from its debug lines, as an operator reads them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "event-triggerer-status/report.h"
#include "event-triggerer-status/report_testing.h"
#include "event-triggerer/run.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using namespace status_test;

using Pair = std::pair<std::string, std::string>;

// What the walk did with each pair of `rules`, from its debug lines (standard error, where the
// process logger writes them before it is connected).
std::map<Pair, PairStatus> walkVerdicts(const config& rules, lastTrigger state,
                                         const RunSettings& settings) {
  const test::TempDir dir;
  const std::string log = dir.file("stderr");
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, 2);
  ::close(file);
  std::vector<Pair> triggered;
  const Status walked =
      walkRules(rules, state, settings, fixedClock,
                [&](std::string_view event, std::string_view target, int64_t, int64_t) -> Status {
                  triggered.emplace_back(event, target);
                  return {};
                });
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_TRUE(walked.has_value());

  std::map<Pair, PairStatus> verdicts;
  std::istringstream lines(test::readFile(log));
  std::string event, target;
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(std::string("YYYY/MM/DD HH:MM:SS ").size());
    const auto after = [&](std::string_view prefix) {
      return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
    };
    if (std::string e = after("processing rule "); !e.empty()) {
      event = e;
    } else if (line == "event " + event + " is not supported") {
      for (const auto& [name, rule] : rules.Rules.at(event))
        verdicts[{event, name}] = PairStatus::UnsupportedEvent;
    } else if (std::string t = after("processing target "); !t.empty()) {
      target = t;
      verdicts[{event, target}] = PairStatus::Waiting;  // unless a later line says otherwise
    } else if (line == "target " + target + " is not supported") {
      verdicts[{event, target}] = PairStatus::UnsupportedTarget;
    } else if (line == "target " + target + " is disabled") {
      verdicts[{event, target}] = PairStatus::Disabled;
    } else if (line == "triggering event " + event + " target " + target) {
      verdicts[{event, target}] = PairStatus::Due;
    }
  }
  for (const Pair& pair : triggered)
    EXPECT_EQ(verdicts[pair], PairStatus::Due) << pair.first << "/" << pair.second << " was sent";
  return verdicts;
}

TEST(Verdicts, TheWalkAndTheReportAgreeOnEveryPair) {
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
    RunSettings settings;
    settings.debugLogging = true;
    settings.delayCollectingEvents = c.delayNs;
    const std::map<Pair, PairStatus> walked = walkVerdicts(rules, state, settings);

    const StatusReport report = computeStatus(rules, &state, fixedClock, c.delayNs);
    std::map<Pair, PairStatus> reported;
    for (const StatusRow& row : report.rows)
      reported[{std::string(row.event), std::string(row.target)}] = row.status;
    EXPECT_EQ(walked, reported) << c.what;
    size_t pairs = 0;
    for (const auto& [event, targets] : rules.Rules)
      pairs += targets.size();
    EXPECT_EQ(reported.size(), pairs) << c.what;
  }
}

}  // namespace
}  // namespace et
