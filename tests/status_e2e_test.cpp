// Whole runs of the installed event-triggerer-status: it only reads (the state's bytes, mode and
// times stay, nothing is created, sent or logged, and a run of the command that holds the lock
// does not hold it up), its errors are the command's, and its JSON tells what its table does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"
#include "testing/pattern.h"
#include "testing/sockets.h"
#include "testing/text.h"

namespace et::test {
namespace {

using StatusTest = EndToEndTest;

constexpr char kHooks[] =
    "rules:\n"
    "  SCRIPT_BLOCKED:\n"
    "    ADMIN: {period: 600}\n"
    "    SCRIPT: {period: 900, enabled: false}\n"
    "  REALTIME_MALWARE_FOUND:\n"
    "    ADMIN: {period: 300}\n"
    "    SCRIPT: {period: 3600}\n"
    "  SOMETHING_ELSE: {ADMIN: }\n";

struct FileFacts {
  std::string bytes;
  struct stat st {};
};

FileFacts factsOf(const std::string& path) {
  FileFacts f;
  f.bytes = readFile(path);
  if (::stat(path.c_str(), &f.st) != 0) ADD_FAILURE() << "stat " << path;
  return f;
}

TEST_F(StatusTest, OnlyReads) {
  EventSink sink(box.socketPath());
  box.mounts.devLog = true;
  Listener log(SOCK_DGRAM, box.devLogPath());
  box.writeHooks(kHooks);
  // Every supported, enabled pair is due: a run of the command would send four frames.
  box.writeState("SCRIPT_BLOCKED:\n  ADMIN: 1600000000\nOLD:\n  ADMIN: 5\n", 0640);
  const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), past, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, box.stateDir().c_str(), past, 0), 0);
  const FileFacts before = factsOf(box.statePath());
  const FileFacts dirBefore = factsOf(box.stateDir());

  const struct {
    std::vector<std::string> args;
    int status;
  } runs[] = {{{}, 0}, {{"--json"}, 0}, {{"--check"}, 2}};
  for (const auto& run : runs) {
    const RunResult r = box.runStatus(run.args, {{"DEBUG", "1"}});
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("SCRIPT_BLOCKED"), std::string::npos) << r.out;
  }
  const FileFacts after = factsOf(box.statePath());
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.st.st_mode, before.st.st_mode);
  EXPECT_EQ(after.st.st_ino, before.st.st_ino);
  EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
  EXPECT_EQ(after.st.st_ctim.tv_sec, before.st.st_ctim.tv_sec);
  EXPECT_EQ(after.st.st_ctim.tv_nsec, before.st.st_ctim.tv_nsec);
  // No file made beside it, none renamed over it.
  EXPECT_EQ(entries(box.stateDir()), std::vector<std::string>{"last_trigger.yaml"});
  EXPECT_EQ(factsOf(box.stateDir()).st.st_mtim.tv_sec, dirBefore.st.st_mtim.tv_sec);
  EXPECT_TRUE(sink.frames(0, 200).empty());
  EXPECT_TRUE(log.datagrams().empty());
}

TEST_F(StatusTest, MissingStateIsNotCreated) {
  box.writeHooks(kHooks);
  RunResult r = box.runStatus();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(", state /var/lib/kestrova-notifier/last_trigger.yaml (none: no run has "
                       "stored one since its folder changed "),
            std::string::npos)
      << r.out;
  r = box.runStatus({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).at("state_found"), false);
  r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("OK - no state stored since its folder changed ")) << r.out;
  EXPECT_TRUE(entries(box.stateDir()).empty());
}

// A run of the command that holds the state folder's lock (here the test holds it, so the run
// waits) neither blocks the status program nor is disturbed by it.
TEST_F(StatusTest, RunsWhileTheLockIsHeld) {
  EventSink sink(box.socketPath());
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}\n");
  box.writeState("SCRIPT_BLOCKED: {ADMIN: 1600000000}\n");
  const int lock = ::open(box.stateDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const pid_t waiting = box.start();

  const RunResult r = box.runStatus({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("pairs").at(0).at("status"), "due");
  EXPECT_EQ(doc.at("pairs").at(0).at("last"), 1600000000);
  EXPECT_EQ(::waitpid(waiting, nullptr, WNOHANG), 0) << "the command did not wait for the lock";
  EXPECT_TRUE(sink.frames(0, 0).empty());

  ::close(lock);
  const RunResult run = box.finish(waiting);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sink.frames(1).size(), 1u);
  EXPECT_NE(box.state(), "SCRIPT_BLOCKED: {ADMIN: 1600000000}\n");
}

// A file that cannot be read or decoded stops the program with the command's own fatal line.
TEST_F(StatusTest, ErrorsAreTheCommands) {
  struct Case {
    const char* what;
    const char* hooks;  // null: no hooks file; "/": the hooks path is a folder
    const char* state;  // null: no state file
    bool stateDir;
    const char* line;
  } cases[] = {
      {"no hooks file", nullptr, nullptr, true,
       "error while reading notifier config: open /etc/sysconfig/harvelin/hooks.yaml: no such "
       "file or directory"},
      {"hooks path is a folder", "/", nullptr, true,
       "error while reading notifier config: yaml: input error: read "
       "/etc/sysconfig/harvelin/hooks.yaml: is a directory"},
      {"broken hooks", "rules: [\n", nullptr, true,
       "error while reading notifier config: yaml: line 2: did not find expected node content"},
      {"hooks of the wrong shape", "rules:\n  A:\n    B: {period: fast}\n", nullptr, true,
       "error while reading notifier config: yaml: unmarshal errors:"},
      {"broken state", kHooks, "E: {T: x}\n", true,
       "error while reading last trigger file: yaml: unmarshal errors:"},
      {"no state folder", kHooks, nullptr, false,
       "error while reading last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: no such file or directory"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    if (c.hooks != nullptr && std::string(c.hooks) == "/") {
      std::filesystem::create_directory(sandbox.hooksPath());
    } else if (c.hooks != nullptr) {
      sandbox.writeHooks(c.hooks);
    }
    if (c.state != nullptr) sandbox.writeState(c.state);
    sandbox.mounts.stateDir = c.stateDir ? StateDir::present() : StateDir::missing();
    const RunResult r = sandbox.runStatus();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    std::istringstream err(r.err);
    std::string first;
    std::getline(err, first);
    EXPECT_EQ(first, c.line) << c.what;
    // The command, run on the same files, stops with the same text (after its date header).
    const RunResult command = sandbox.run();
    EXPECT_EQ(command.status, 1) << c.what;
    ASSERT_FALSE(command.errLines().empty()) << c.what;
    EXPECT_EQ(command.errLines()[0], first) << c.what;
    if (c.state != nullptr) {
      EXPECT_EQ(sandbox.state(), c.state) << c.what;
    }
  }
}

TEST_F(StatusTest, ChecksAHooksFileBeforeItGoesLive) {
  box.writeHooks(kHooks);
  const std::string candidate = box.root() + "/new hooks.yaml";
  writeFile(candidate, "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: often}\n");
  RunResult r = box.runStatus({"--hooks", candidate});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error while reading notifier config: yaml: unmarshal errors:\n  line 3: cannot "
            "unmarshal !!str `often` into uint32\n");
  writeFile(candidate, "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 60}\n");
  // A state file that is not there: nothing has fired. (The null device is no state file: only
  // a regular file is read.)
  r = box.runStatus({"--hooks=" + candidate, "--state", "/nonexistent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("hooks " + candidate +
                                ", state /nonexistent (none: no run has stored one since its "
                                "folder changed "))
      << r.out;
  r = box.runStatus({"--hooks=" + candidate, "--state", "/dev/null"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error while reading last trigger file: open /dev/null: not a regular file (a "
            "character device)\n");
}

TEST_F(StatusTest, Arguments) {
  const std::string usage =
      "usage: event-triggerer-status [--hooks FILE] [--state FILE] [--overdue SECONDS]\n"
      "                              [--json | --check [-w SECONDS] [-c SECONDS]]\n";
  const std::string first = usage.substr(0, usage.find('\n') + 1);
  const std::string name = "event-triggerer-status: ";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // the first line
    std::string err;
  } cases[] = {
      {{"--verbose"}, 2, "", name + "unknown option --verbose\n" + usage},
      {{"-j"}, 2, "", name + "unknown option -j\n" + usage},
      {{"--json", "extra"}, 2, "", name + "unexpected argument extra\n" + usage},
      {{"--hooks"}, 2, "", name + "option --hooks needs a file\n" + usage},
      {{"--state="}, 2, "", name + "option --state needs a file\n" + usage},
      {{"--overdue", "soon"},
       2,
       "",
       name + "option --overdue needs seconds, such as 120 or 2m\n" + usage},
      {{"-w", "5m"}, 2, "", name + "option --warning needs --check\n" + usage},
      // Under --check, wherever it comes, a monitor reads the problem as the check's status.
      {{"--verbose", "--check"},
       3,
       "UNKNOWN - unknown option --verbose\n",
       name + "unknown option --verbose\n" + usage},
      {{"--check", "--json"},
       3,
       "UNKNOWN - options --json and --check exclude each other\n",
       name + "options --json and --check exclude each other\n" + usage},
      {{"--check", "-c", "1.5s"},
       3,
       "UNKNOWN - option --critical needs seconds, such as 600 or 10m\n",
       name + "option --critical needs seconds, such as 600 or 10m\n" + usage},
      {{"--check", "--warning"},
       3,
       "UNKNOWN - option --warning needs seconds, such as 120 or 2m\n",
       name + "option --warning needs seconds, such as 120 or 2m\n" + usage},
      {{"--help"}, 0, first, ""},
      {{"-h"}, 0, first, ""},
      {{"--json", "--help", "--bogus"}, 0, first, ""},
      {{"--version"}, 0, "event-triggerer-status " ET_VERSION "\n", ""},
      {{"-V"}, 0, "event-triggerer-status " ET_VERSION "\n", ""},
  };
  box.writeHooks(kHooks);
  for (const auto& c : cases) {
    const RunResult r = box.runStatus(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// The verdicts of --check on the installed program, against states a run of the command left.
TEST_F(StatusTest, CheckVerdicts) {
  EventSink sink(box.socketPath());
  box.writeHooks(kHooks);
  // Healthy: a run of the command has just stored the state.
  // The ages are bounded by the time the programs took, which is long under valgrind.
  const int64_t before = static_cast<int64_t>(::time(nullptr));
  const RunResult run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  RunResult r = box.runStatus({"--check"});
  int64_t elapsed = static_cast<int64_t>(::time(nullptr)) - before;
  EXPECT_EQ(r.status, 0) << r.out;
  std::optional<std::vector<std::string>> m =
      matchWhole(r.out,
                 "OK - last store ([0-9]+)s ago, 3 scheduled pairs, none overdue \\| "
                 "store_age=([0-9]+)s;120;600;0 pairs=3;;;0 overdue=0;;0;0;3\n");
  ASSERT_TRUE(m) << r.out;
  EXPECT_EQ((*m)[1], (*m)[2]);
  EXPECT_LE(std::stoll((*m)[1]), elapsed) << r.out;
  EXPECT_EQ(r.err, "");

  // The last complete run stored the state an hour ago, and triggered every pair due then (its
  // reference time 5 minutes before): the 10-minute pair has been due for 50 minutes.
  const int64_t hourAgo = static_cast<int64_t>(::time(nullptr)) - 3600;
  box.writeHooks(
      "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n"
      "  REALTIME_MALWARE_FOUND: {SCRIPT: {period: 86400}}\n");
  box.writeState("REALTIME_MALWARE_FOUND:\n  SCRIPT: " + std::to_string(hourAgo - 300) +
                 "\nSCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(hourAgo - 300) + "\n");
  const timespec stored[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), stored, 0), 0);
  const int64_t started = static_cast<int64_t>(::time(nullptr));
  r = box.runStatus({"--check"});
  elapsed = static_cast<int64_t>(::time(nullptr)) - hourAgo - 3600;
  EXPECT_EQ(r.status, 2) << r.out;
  m = matchWhole(r.out,
                 "CRITICAL - last store 1h(([0-9]+)s)? ago \\(critical after 10m\\), 1 of 2 "
                 "scheduled pairs overdue: SCRIPT_BLOCKED/ADMIN due for 50m(([0-9]+)s)? \\| "
                 "store_age=([0-9]+)s;120;600;0 pairs=2;;;0 overdue=1;;0;0;2\n");
  ASSERT_TRUE(m) << r.out;
  // The age and the time overdue grow alike, by at most what the check and this test took.
  const int64_t late = std::stoll((*m)[5]) - 3600;
  EXPECT_GE(late, started - hourAgo - 3600) << r.out;
  EXPECT_LE(late, elapsed) << r.out;
  const auto seconds = [](const std::string& group) -> int64_t {
    return group.empty() ? 0 : std::stoll(group);
  };
  EXPECT_EQ(seconds((*m)[2]), late) << r.out;
  EXPECT_EQ(seconds((*m)[4]), late) << r.out;
  // With thresholds of hours, the age passes, the overdue pair does not.
  r = box.runStatus({"--check", "--warning=2h", "-c", "10800"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(" | store_age=360"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(";7200;10800;0 "), std::string::npos) << r.out;
  // And with an overdue limit of an hour, only the age warns.
  r = box.runStatus({"--check", "--overdue", "1h", "-c", "2h"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.starts_with("WARNING - last store 1h")) << r.out;
  EXPECT_NE(r.out.find(", 2 scheduled pairs, none overdue | "), std::string::npos) << r.out;

  // A file that cannot be read or decoded: the command's line, on one line, as the check's
  // unknown status.
  const struct {
    const char* hooks;
    const char* line;
  } broken[] = {
      {"rules: [\n",
       "UNKNOWN - error while reading notifier config: yaml: line 2: did not find expected node "
       "content\n"},
      {"rules:\n  A:\n    B: {period: fast}\n",
       "UNKNOWN - error while reading notifier config: yaml: unmarshal errors: line 3: cannot "
       "unmarshal !!str `fast` into uint32\n"},
  };
  for (const auto& c : broken) {
    box.writeHooks(c.hooks);
    r = box.runStatus({"--check"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
  }
}

// The same facts in both forms: for each pair of the JSON, the table's line.
TEST_F(StatusTest, JsonAndTableAgree) {
  box.writeHooks(kHooks);
  const int64_t stored = static_cast<int64_t>(::time(nullptr)) - 60 - 300;
  box.writeState("REALTIME_MALWARE_FOUND:\n  SCRIPT: " + std::to_string(stored) +
                 "\nOLD: {ADMIN: 5}\n");
  const Environment env = {{"DELAY_COLLECTING_EVENTS", "1m"}};
  const RunResult json = box.runStatus({"--json"}, env);
  const RunResult table = box.runStatus({}, env);
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(table.status, 0) << table.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.at("delay_ns"), int64_t{60'000'000'000});
  EXPECT_EQ(doc.at("stored"), factsOf(box.statePath()).st.st_mtim.tv_sec);
  EXPECT_NE(table.out.find(", stored " + localDate(doc.at("stored")) + " ("), std::string::npos)
      << table.out;
  EXPECT_EQ(doc.at("delay_source"), "environment");
  EXPECT_NE(table.out.find("delay 1m (DELAY_COLLECTING_EVENTS)"), std::string::npos);

  std::vector<std::string> lines;
  std::istringstream in(table.out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  const nlohmann::json& pairs = doc.at("pairs");
  ASSERT_EQ(pairs.size(), 5u);
  ASSERT_GE(lines.size(), 2 + pairs.size());
  const std::map<std::string, std::string> shown = {{"due", " now "},
                                                    {"waiting", ""},
                                                    {"disabled", " disabled"},
                                                    {"unsupported_event", " unsupported event"},
                                                    {"unsupported_target", " unsupported target"}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const nlohmann::json& pair = pairs[i];
    std::istringstream words(lines[2 + i]);
    std::string event, target;
    words >> event >> target;
    EXPECT_EQ(event, pair.at("event")) << lines[2 + i];
    EXPECT_EQ(target, pair.at("target")) << lines[2 + i];
    EXPECT_NE(lines[2 + i].find(shown.at(pair.at("status"))), std::string::npos) << lines[2 + i];
  }
  // REALTIME_MALWARE_FOUND/SCRIPT fired 60 s before T and has an hour to wait.
  EXPECT_EQ(pairs[1].at("status"), "waiting");
  EXPECT_EQ(pairs[1].at("last"), stored);
  EXPECT_EQ(pairs[1].at("next"), stored + 3600 + 60);
  EXPECT_EQ(doc.at("unused"),
            nlohmann::json::parse(R"([{"event": "OLD", "target": "ADMIN", "last": 5}])"));
  EXPECT_NE(table.out.find("\nOLD    ADMIN   "), std::string::npos) << table.out;
}

}  // namespace
}  // namespace et::test
