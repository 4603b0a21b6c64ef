#include "event-triggerer-status/json.h"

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
#include "nlohmann/json.hpp"

namespace et {
namespace {

using namespace status_test;

// JSON text has no room for bytes that are not UTF-8: such a name reads as the event messages
// write it, with U+FFFD, and its bytes come in Base64 beside it, so the two stay apart.
TEST(StatusJson, JsonNamesThatAreNotUtf8) {
  config rules;
  rules.Rules["BAD\xff"]["ADMIN"] = {};
  rules.Rules["BAD\xfe"]["ADMIN"] = {};
  const lastTrigger state = {{"OLD\xff", targetTimes{{"T", 5}}}};
  const StatusReport report = computeStatus(rules, &state, fixedClock, kDelay);
  const nlohmann::json doc = nlohmann::json::parse(formatJson(report, sources()));
  EXPECT_EQ(doc.at("pairs").at(0).at("event"), "BAD\ufffd");
  EXPECT_EQ(doc.at("pairs").at(0).at("event_base64"), "QkFE/g==");
  EXPECT_EQ(doc.at("pairs").at(1).at("event"), "BAD\ufffd");
  EXPECT_EQ(doc.at("pairs").at(1).at("event_base64"), "QkFE/w==");
  EXPECT_FALSE(doc.at("pairs").at(0).contains("target_base64"));
  EXPECT_EQ(doc.at("unused").at(0).at("event_base64"), "T0xE/w==");
}

TEST(StatusJson, JsonCarriesTheFactsOfTheTable) {
  const config rules = rulesOf(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 900, enabled: false}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 5400}, NOBODY: {}}\n"
      "  ANOTHER: {ADMIN: }\n"
      "  LONELY: ~\n");
  const lastTrigger state = stateOf("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(L) +
                                    "}\nREALTIME_MALWARE_FOUND: {ADMIN: " + std::to_string(L) +
                                    "}\nOLD: {ADMIN: 1600000000}\nOLD_NULL: ~\n");
  fixedNow = {L + 1000, 250};
  const StatusReport report = computeStatus(rules, &state, fixedClock, -kDelay, {L + 400, {}});
  StatusSources s = sources();
  s.delay = DelaySource::Environment;
  const std::string text = formatJson(report, s);
  ASSERT_EQ(text.back(), '\n');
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
    EXPECT_EQ(pair.size(), 9u) << pair;
    EXPECT_EQ(pair.at("period"), row.period) << pair;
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
  EXPECT_EQ(status(0), "ANOTHER/ADMIN unsupported_event");
  EXPECT_EQ(status(1), "REALTIME_MALWARE_FOUND/ADMIN waiting");
  EXPECT_EQ(status(2), "REALTIME_MALWARE_FOUND/NOBODY unsupported_target");
  EXPECT_EQ(status(3), "SCRIPT_BLOCKED/ADMIN due");
  EXPECT_EQ(status(4), "SCRIPT_BLOCKED/SCRIPT disabled");
  EXPECT_EQ(pairs[1].at("next"), L + 5400 - 300);
  EXPECT_EQ(pairs[1].at("left"), L + 5100 - (L + 1000));
  // Due since L + 300, but only since the store at L + 400 could a run have triggered it.
  EXPECT_EQ(pairs[3].at("due_for"), 600);
  EXPECT_EQ(pairs[3].at("overdue"), true);

  // Without a state file: when its folder changed, and no store.
  const StatusReport missing = computeStatus(rules, nullptr, fixedClock, kDelay, {{}, L + 10});
  s.stateFound = false;
  const nlohmann::json none = nlohmann::json::parse(formatJson(missing, s));
  EXPECT_EQ(none.at("stored"), nullptr);
  EXPECT_EQ(none.at("stored_age"), nullptr);
  EXPECT_EQ(none.at("folder_changed"), L + 10);
  EXPECT_EQ(none.at("pairs")[3].at("due_for"), 990);
  // Without a store time (nothing could be examined), no pair is timed.
  const nlohmann::json unknown =
      nlohmann::json::parse(formatJson(computeStatus(rules, nullptr, fixedClock, kDelay), s));
  EXPECT_EQ(unknown.at("folder_changed"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("due_for"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("overdue"), false);
}

}  // namespace
}  // namespace et
