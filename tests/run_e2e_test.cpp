// Whole runs of the installed command: files, schedule, delivery and exit statuses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;

using RunTest = EndToEndTest;

// A disabled pair sends nothing, so no event service is needed here. Even so, the rewrite records
// the rule's event with an empty mapping, and a state file that did not exist is created with mode
// 0600.
TEST_F(RunTest, FirstRunCreatesTheStateFile) {
  box.writeHooks("rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n      enabled: false\n");
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED: {}\n");
  EXPECT_EQ(fileMode(box.statePath()), 0600u);
}

// Three pairs meet different cases. SCRIPT_BLOCKED/ADMIN is due by its period.
// SCRIPT_BLOCKED/SCRIPT is disabled and keeps its stored 5. REALTIME_MALWARE_FOUND/SCRIPT has
// neither a period nor a stored time, so it is due at once. That makes exactly two frames.
TEST_F(RunTest, DuePairsAreSentAndWindowsJoin) {
  EventSink sink(box.socketPath());
  box.writeHooks(
      "rules:\n"
      "  SCRIPT_BLOCKED:\n"
      "    ADMIN: {period: 600}\n"
      "    SCRIPT: {period: 900, enabled: false}\n"
      "  REALTIME_MALWARE_FOUND:\n"
      "    SCRIPT:\n");
  // 700 seconds back is more than ADMIN's 600-second period, so ADMIN is due. The mode 0640 is
  // what the rewrite must preserve.
  const int64_t stored = expectedTs() - 700;
  box.writeState("SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(stored) + "\n  SCRIPT: 5\n", 0640);

  // Taking the reference time just before and just after the run bounds the end of each frame's
  // window.
  const int64_t before = expectedTs();
  RunResult r = box.run();
  const int64_t after = expectedTs();
  ASSERT_EQ(r.status, 0) << r.err;
  // The sink's frames add up across runs, which is why the second run below asks for three.
  std::vector<Frame> frames = sink.frames(2);
  ASSERT_EQ(frames.size(), 2u);
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.wellFormed) << f.message;
    EXPECT_EQ(f.user, "");
    EXPECT_GE(f.periodFinished, before);
    EXPECT_LE(f.periodFinished, after);
  }
  // Copies: `frames` is assigned again below.
  const Frame malware = frames[0].event == "REALTIME_MALWARE_FOUND" ? frames[0] : frames[1];
  // The test does not rely on the order of the two frames; it picks each one by its event name.
  const Frame blocked = frames[0].event == "SCRIPT_BLOCKED" ? frames[0] : frames[1];
  EXPECT_EQ(malware.target, "SCRIPT");
  EXPECT_EQ(malware.periodStarted, malware.periodFinished);  // period 0, never triggered
  EXPECT_EQ(blocked.target, "ADMIN");
  // A window starts one second after the stored trigger time, so here it starts at stored + 1.
  EXPECT_EQ(blocked.periodStarted, stored + 1);

  // Events and targets are written in sorted order. Each sent pair stores the end of its window,
  // while the disabled pair's 5 is carried over unchanged.
  EXPECT_EQ(box.state(),
            "REALTIME_MALWARE_FOUND:\n  SCRIPT: " + std::to_string(malware.periodFinished) +
                "\nSCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(blocked.periodFinished) +
                "\n  SCRIPT: 5\n");
  EXPECT_EQ(fileMode(box.statePath()), 0640u);  // an existing file keeps its mode

  // A moment later only the period-0 pair is due again; its window starts right after the
  // previous one ended.
  r = box.run();
  ASSERT_EQ(r.status, 0) << r.err;
  // The third frame is the only one from the second run. ADMIN now stores a time less than 600
  // seconds old, so it is not due again.
  frames = sink.frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].event, "REALTIME_MALWARE_FOUND");
  EXPECT_EQ(frames[2].periodStarted, malware.periodFinished + 1);
}

// The state mixes YAML spellings: hexadecimal, underscores, a null, quoted keys and an exponent.
// The rewrite turns them into plain integers, a null into 0 and an empty event into {}. It also
// keeps events and targets the rules do not name. The rules name only an unsupported event and an
// unsupported target, so nothing is sent.
TEST_F(RunTest, EntriesOutsideTheRulesSurviveTheRewrite) {
  box.writeHooks(
      "rules:\n"
      "  OTHER_EVENT:\n    ADMIN:\n"
      "  SCRIPT_BLOCKED:\n    OTHER_TARGET:\n");
  box.writeState(
      "OTHER_EVENT: {ADMIN: 0x10}\n"
      "SCRIPT_BLOCKED: {OTHER_TARGET: 1_000, ADMIN: ~}\n"
      "UNMENTIONED:\n"
      "'123': {'yes': 1e3}\n");
  const RunResult r = box.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(),
            "\"123\":\n  \"yes\": 1000\n"
            "OTHER_EVENT:\n  ADMIN: 16\n"
            "SCRIPT_BLOCKED:\n  ADMIN: 0\n  OTHER_TARGET: 1000\n"
            "UNMENTIONED: {}\n");
}

TEST_F(RunTest, FailedSendStopsTheRunAndKeepsTheState) {
  // A service that never accepts, with room for one waiting connection: the first frame is
  // queued, the second connect fails at once.
  EventSink sink(box.socketPath(), EventSink::Mode::NoAccept);
  box.writeHooks(
      "rules:\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 60}, SCRIPT: {period: 60}}\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 60}}\n");
  // REALTIME_MALWARE_FOUND/ADMIN was stored 100 seconds ago against a period of 60, so it is due;
  // the other two pairs have no stored time. ADMIN's frame is queued, the connect for SCRIPT
  // fails, and the run stops before SCRIPT_BLOCKED.
  const int64_t stored = expectedTs() - 100;
  const std::string state = "REALTIME_MALWARE_FOUND:\n  ADMIN: " + std::to_string(stored) + "\n";
  box.writeState(state);

  RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(),
            Lines{"error while triggering event REALTIME_MALWARE_FOUND target SCRIPT: dial unix "
                  "/opt/harvelin/lib/event.sock: connect: resource temporarily unavailable"});
  // Because nothing is stored, the frame that was already queued will go out again next time with
  // the same window.
  EXPECT_EQ(box.state(), state);
  // The queued connection is read only after the run, and it holds ADMIN's frame.
  std::vector<Frame> frames = sink.drainPending();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].event, "REALTIME_MALWARE_FOUND");
  EXPECT_EQ(frames[0].target, "ADMIN");
  EXPECT_EQ(frames[0].periodStarted, stored + 1);

  // The next run sends the first pair again with the same window start.
  EventSink reader(box.socketPath());
  // With a reading service all three pairs are sent. ADMIN's window again starts at stored + 1,
  // because the failed run stored nothing.
  r = box.run();
  ASSERT_EQ(r.status, 0) << r.err;
  frames = reader.frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].target, "ADMIN");
  EXPECT_EQ(frames[0].periodStarted, stored + 1);
}

// Each case runs in a fresh sandbox. Only the first line of standard error is compared, since an
// unmarshal error goes on to list its details on further lines.
TEST_F(RunTest, FatalErrors) {
  struct Case {
    const char* what;
    const char* hooks;  // null: no hooks file
    bool stateDir;
    const char* line;
  } cases[] = {
      {"no hooks file", nullptr, true,
       "error while reading notifier config: open /etc/sysconfig/harvelin/hooks.yaml: no such "
       "file or directory"},
      {"empty hooks file", "", true, "error while reading notifier config: EOF"},
      {"no state folder", "rules:\n", false,
       "error while reading last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: no such file or directory"},
      {"type errors", "rules:\n  A:\n    B:\n      period: fast\n      enabled: 1\n", true,
       "error while reading notifier config: yaml: unmarshal errors:"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    if (c.hooks != nullptr) sandbox.writeHooks(c.hooks);
    sandbox.mounts.stateDir = c.stateDir ? StateDir::present() : StateDir::missing();
    const RunResult r = sandbox.run();
    EXPECT_EQ(r.status, 1) << c.what;
    ASSERT_FALSE(r.errLines().empty()) << c.what;
    EXPECT_EQ(r.errLines()[0], c.line) << c.what;
  }
}

// Opening a folder succeeds, so the failure comes at the read and is reported as a YAML input
// error rather than an open error.
TEST_F(RunTest, HooksPathIsADirectory) {
  ::mkdir(box.hooksPath().c_str(), 0755);
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while reading notifier config: yaml: input error: read "
                                "/etc/sysconfig/harvelin/hooks.yaml: is a directory"});
}

// A target with an empty value has no period and no stored time, so it is due. With no socket, the
// very first send fails.
TEST_F(RunTest, MissingSocket) {
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: }}\n");
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while triggering event SCRIPT_BLOCKED target ADMIN: dial "
                                "unix /opt/harvelin/lib/event.sock: connect: no such file or "
                                "directory"});
  // The read creates an empty state file, and the failed run never rewrites it.
  EXPECT_EQ(box.state(), "");  // created empty by the read, never rewritten
}

// Rules are handled in sorted order, not file order: OTHER, then REALTIME_MALWARE_FOUND, then
// SCRIPT_BLOCKED; targets are sorted too. Only the period-0 pair triggers. ADMIN's period of
// 4294967295 is longer than its time since 0, so ADMIN logs no trigger line.
TEST_F(RunTest, DebugLines) {
  EventSink sink(box.socketPath());
  box.writeHooks(
      "rules:\n"
      "  OTHER: {ADMIN: }\n"
      "  SCRIPT_BLOCKED:\n"
      "    ADMIN: {period: 4294967295}\n"
      "    SCRIPT: {enabled: false}\n"
      "    OTHER_TARGET:\n"
      "  REALTIME_MALWARE_FOUND: {SCRIPT: {period: 0}}\n");
  box.writeState("REALTIME_MALWARE_FOUND: {}\n");
  const RunResult r = box.run({.env = {{"DEBUG", "1"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Frame> frames = sink.frames(1);
  ASSERT_EQ(frames.size(), 1u);
  // S of a pair without a stored time is the time since the epoch, that is its Ts; the clock
  // is read again for the second pair, which may already see the next second.
  const int64_t Ts = frames[0].periodFinished;
  Lines lines = r.errLines();
  // Eighteen lines come out: two for OTHER, six for the triggered pair, and ten for
  // SCRIPT_BLOCKED's initialization and its three targets.
  ASSERT_EQ(lines.size(), 18u) << r.err;
  const std::string secondPrefix =
      "time since last trigger for event SCRIPT_BLOCKED target ADMIN: ";
  ASSERT_EQ(lines[12].substr(0, secondPrefix.size()), secondPrefix);
  const int64_t secondS = std::stoll(lines[12].substr(secondPrefix.size()));
  EXPECT_TRUE(secondS == Ts || secondS == Ts + 1) << lines[12];
  lines[12] = secondPrefix + "S";
  EXPECT_EQ(lines, (Lines{
                       "processing rule OTHER",
                       "event OTHER is not supported",
                       "processing rule REALTIME_MALWARE_FOUND",
                       "processing target SCRIPT",
                       "last trigger for event REALTIME_MALWARE_FOUND target SCRIPT: 0",
                       "time since last trigger for event REALTIME_MALWARE_FOUND target SCRIPT: " +
                           std::to_string(Ts),
                       "period for event REALTIME_MALWARE_FOUND target SCRIPT: 0",
                       "triggering event REALTIME_MALWARE_FOUND target SCRIPT",
                       "processing rule SCRIPT_BLOCKED",
                       "initializing last trigger for event SCRIPT_BLOCKED",
                       "processing target ADMIN",
                       "last trigger for event SCRIPT_BLOCKED target ADMIN: 0",
                       secondPrefix + "S",
                       "period for event SCRIPT_BLOCKED target ADMIN: 4294967295",
                       "processing target OTHER_TARGET",
                       "target OTHER_TARGET is not supported",
                       "processing target SCRIPT",
                       "target SCRIPT is disabled",
                   }));
  // Every line carries the local date and time header.
  EXPECT_EQ(r.err.find("processing"), 20u);
}

// Only the value "1" turns debug on. "300" is an invalid delay, as DelayValues shows, yet nothing
// is printed here, so the invalid-delay notice is itself a debug line.
TEST_F(RunTest, DebugOnlyWhenExactlyOne) {
  box.writeHooks("rules:\n");
  for (const char* value : {"true", "01", "1 ", "", "yes"}) {
    const RunResult r = box.run({.env = {{"DEBUG", value}, {"DELAY_COLLECTING_EVENTS", "300"}}});
    EXPECT_EQ(r.status, 0) << value;
    EXPECT_EQ(r.err, "") << value;
  }
}

// A duration needs a unit. A bare "300" falls back to the 300-second default and prints the
// invalid line, while an empty or missing value takes the default silently. A negative delay moves
// the window's end into the future.
TEST_F(RunTest, DelayValues) {
  EventSink sink(box.socketPath());
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: }}\n");
  struct Case {
    const char* value;  // null: unset
    int64_t delay;      // seconds
    bool invalidLine;
  } cases[] = {
      {nullptr, 300, false}, {"", 300, false},   {"0", 0, false},        {"5m", 300, false},
      {"-5m", -300, false},  {"300", 300, true}, {"1h30m", 5400, false}, {"1.5h", 5400, false},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = {{"DEBUG", "1"}};
    if (c.value != nullptr) env["DELAY_COLLECTING_EVENTS"] = c.value;
    // Resetting the state before each case means every run sends exactly one frame, so the sink's
    // count rises by one per case.
    box.writeState("{}\n");
    const int64_t before = realClock().sec;
    const RunResult r = box.run({.env = env});
    const int64_t after = realClock().sec;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> frames = sink.frames(++seen);
    ASSERT_EQ(frames.size(), seen);
    // The window ends at the run's clock minus the delay. For "5m", a run between before and after
    // gives an end within [before − 301, after − 300].
    EXPECT_GE(frames.back().periodFinished, before - c.delay - 1) << c.value;
    EXPECT_LE(frames.back().periodFinished, after - c.delay) << c.value;
    const bool hasLine = !r.errLines().empty() &&
                         r.errLines()[0] == "invalid DELAY_COLLECTING_EVENTS value, using default";
    EXPECT_EQ(hasLine, c.invalidLine) << c.value;
  }
}

TEST_F(RunTest, FullDiskKeepsThePreviousState) {
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  std::string state;
  for (int i = 0; i < 400; ++i)
    state += "EVENT_" + std::to_string(i) + ":\n  ADMIN: 1\n";
  box.writeState(state);
  // The rewrite fails with no space left. The old state keeps its bytes, and the folder holds only
  // kStateAndLock's entries, so no partial file is left beside it.
  box.mounts.stateDir = StateDir::full(64 * 1024);
  RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while writing last trigger file: yaml: write error: write "
                                "/var/lib/kestrova-notifier/last_trigger.yaml: no space left on "
                                "device"});
  EXPECT_EQ(box.state(), state);
  EXPECT_EQ(entries(box.stateDir()), kStateAndLock);  // nothing left behind

  // With room again the next run goes through.
  box.mounts.stateDir = StateDir::present();
  r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  // A search is used instead of equality because the 400 other events are kept alongside the
  // disabled rule's entry.
  EXPECT_NE(box.state().find("SCRIPT_BLOCKED: {}\n"), std::string::npos);
}

}  // namespace
}  // namespace et::test
