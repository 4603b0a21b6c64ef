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
  const StatusReport report =
      computeStatus(rules, &state, fixedClock, -kDelay, {.stored = L + 400});
  StatusSources s = sources();
  s.delay = DelaySource::Environment;
  // The whole document, on one line: every field, in the order the manual page gives them.
  EXPECT_EQ(
      formatJson(report, s),
      R"({"hooks_file":"/etc/sysconfig/harvelin/hooks.yaml",)"
      R"("state_file":"/var/lib/kestrova-notifier/last_trigger.yaml","state_found":true,)"
      R"("now":1700001000,"delay_ns":-300000000000,"delay_source":"environment",)"
      R"("stored":1700000400,"stored_age":600,"folder_changed":null,"overdue_after":120,)"
      R"("pairs":[)"
      R"({"event":"ANOTHER","target":"ADMIN","period":0,"last":null,)"
      R"("status":"unsupported_event","next":null,"left":null,"due_for":null,"overdue":false,)"
      R"("ahead":null,"held_back":false},)"
      R"({"event":"REALTIME_MALWARE_FOUND","target":"ADMIN","period":5400,"last":1700000000,)"
      R"("status":"waiting","next":1700005100,"left":4100,"due_for":null,"overdue":false,)"
      R"("ahead":0,"held_back":false},)"
      R"({"event":"REALTIME_MALWARE_FOUND","target":"NOBODY","period":0,"last":null,)"
      R"("status":"unsupported_target","next":null,"left":null,"due_for":null,)"
      R"("overdue":false,"ahead":null,"held_back":false},)"
      // Due since L + 300, but only since the store at L + 400 could a run trigger it.
      R"({"event":"SCRIPT_BLOCKED","target":"ADMIN","period":600,"last":1700000000,)"
      R"("status":"due","next":1700000300,"left":0,"due_for":600,"overdue":true,"ahead":0,)"
      R"("held_back":false},)"
      R"({"event":"SCRIPT_BLOCKED","target":"SCRIPT","period":900,"last":null,)"
      R"("status":"disabled","next":null,"left":null,"due_for":null,"overdue":false,)"
      R"("ahead":null,"held_back":false}],)"
      R"("events_without_targets":["LONELY"],)"
      R"("unused":[{"event":"OLD","target":"ADMIN","last":1600000000},)"
      R"({"event":"OLD_NULL","target":null,"last":null}],)"
      // Added later, at the end.
      R"("no_state_since":null,"no_state_since_source":null,"store_ahead":0})"
      "\n");

  // Without a state file: since when none was stored, when its folder last changed, and no
  // store.
  const StatusReport missing = computeStatus(rules, nullptr, fixedClock, kDelay,
                                             {.noStateSince = L + 10, .folderChanged = L + 20});
  s.stateFound = false;
  const nlohmann::json none = nlohmann::json::parse(formatJson(missing, s));
  EXPECT_EQ(none.at("stored"), nullptr);
  EXPECT_EQ(none.at("stored_age"), nullptr);
  EXPECT_EQ(none.at("no_state_since"), L + 10);
  EXPECT_EQ(none.at("no_state_since_source"), "folder_birth");
  EXPECT_EQ(none.at("folder_changed"), L + 20);
  EXPECT_EQ(none.at("store_ahead"), 0);
  EXPECT_EQ(none.at("pairs")[3].at("due_for"), 990);
  // Without a store time (nothing could be examined), no pair is timed.
  const nlohmann::json unknown =
      nlohmann::json::parse(formatJson(computeStatus(rules, nullptr, fixedClock, kDelay), s));
  EXPECT_EQ(unknown.at("folder_changed"), nullptr);
  EXPECT_EQ(unknown.at("no_state_since"), nullptr);
  EXPECT_EQ(unknown.at("no_state_since_source"), nullptr);
  EXPECT_EQ(unknown.at("store_ahead"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("due_for"), nullptr);
  EXPECT_EQ(unknown.at("pairs")[3].at("overdue"), false);
}

}  // namespace
}  // namespace et
