// Whole runs of the installed event-triggerer-status: it only reads (the state's bytes, mode and
// times stay, nothing is created, sent or logged, and a run of the command that holds the lock
// does not hold it up), its errors are the command's, and its JSON tells what its table does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "nlohmann/json.hpp"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"
#include "testing/pattern.h"
#include "testing/process.h"
#include "testing/sockets.h"
#include "testing/text.h"

namespace et::test {
namespace {

using StatusTest = EndToEndTest;

// Sound rules: the check of the hook rules finds nothing in them.
constexpr char kHooks[] =
    "rules:\n"
    "  SCRIPT_BLOCKED:\n"
    "    ADMIN: {period: 600}\n"
    "    SCRIPT: {period: 900, enabled: false}\n"
    "  REALTIME_MALWARE_FOUND:\n"
    "    ADMIN: {period: 300}\n"
    "    SCRIPT: {period: 3600}\n";
// The same with an event that the command skips, on line 8.
const std::string kHooksWithUnsupported = std::string(kHooks) + "  SOMETHING_ELSE: {ADMIN: }\n";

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
                       "stored one since its folder was made "),
            std::string::npos)
      << r.out;
  r = box.runStatus({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).at("state_found"), false);
  r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("OK - no state stored since its folder was made ")) << r.out;
  EXPECT_TRUE(entries(box.stateDir()).empty());
}

// Every run that stores writes a document, so an empty state file holds no store: one made
// before any run (as the manual's way for a monitors' group makes it), or one that the read of
// a run made and the run then failed (no event service). No run has stored a state since the
// file was made, and the check, the JSON, the table and the metrics say so.
TEST_F(StatusTest, AnEmptyStateFileIsNoStore) {
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 3600}}}\n");
  for (const bool madeByARun : {false, true}) {
    const std::string what = madeByARun ? "made by a run that failed" : "made before any run";
    ::unlink(box.statePath().c_str());
    if (madeByARun) {
      const RunResult run = box.run();  // no event service listens
      ASSERT_EQ(run.status, 1) << run.err;
      ASSERT_EQ(box.state(), "") << what;
    } else {
      box.writeState("", 0640);
    }
    struct stat st;
    ASSERT_EQ(::stat(box.statePath().c_str(), &st), 0);
    RunResult r = box.runStatus({"--check"});
    EXPECT_EQ(r.status, 0) << what << ": " << r.out;
    EXPECT_TRUE(r.out.starts_with("OK - no state stored since the empty state file was made "))
        << what << ": " << r.out;
    r = box.runStatus({"--json"});
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("state_found"), true) << what;
    EXPECT_TRUE(doc.at("stored").is_null()) << what;
    EXPECT_EQ(doc.at("no_state_since"), st.st_mtim.tv_sec) << what;
    EXPECT_EQ(doc.at("no_state_since_source"), "state_file_made") << what;
    r = box.runStatus();
    EXPECT_NE(r.out.find("last_trigger.yaml (empty: no run has stored one since it was made "),
              std::string::npos)
        << what << ": " << r.out;
    r = box.runStatus({"--metrics"});
    EXPECT_EQ(r.out.find("\nevent_triggerer_last_store_timestamp_seconds "), std::string::npos)
        << what << ": " << r.out;
  }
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

// A file that cannot be read or decoded stops the program with the command's own fatal line,
// and the file named where that line does not name it.
TEST_F(StatusTest, ErrorsAreTheCommands) {
  const std::string hooks = "/etc/sysconfig/harvelin/hooks.yaml: ";
  const std::string state = "/var/lib/kestrova-notifier/last_trigger.yaml: ";
  struct Case {
    const char* what;
    const char* hooks;  // null: no hooks file; "/": the hooks path is a folder
    const char* state;  // null: no state file
    bool stateDir;
    std::string line;    // the command's
    std::string status;  // the status program's, when it names the file
  } cases[] = {
      {"no hooks file", nullptr, nullptr, true,
       "error while reading notifier config: open /etc/sysconfig/harvelin/hooks.yaml: no such "
       "file or directory",
       ""},
      {"hooks path is a folder", "/", nullptr, true,
       "error while reading notifier config: yaml: input error: read "
       "/etc/sysconfig/harvelin/hooks.yaml: is a directory",
       ""},
      {"empty hooks", "", nullptr, true, "error while reading notifier config: EOF",
       "error while reading notifier config: " + hooks + "EOF"},
      {"broken hooks", "rules: [\n", nullptr, true,
       "error while reading notifier config: yaml: line 2: did not find expected node content",
       "error while reading notifier config: " + hooks +
           "yaml: line 2: did not find expected node content"},
      {"hooks of the wrong shape", "rules:\n  A:\n    B: {period: fast}\n", nullptr, true,
       "error while reading notifier config: yaml: unmarshal errors:",
       "error while reading notifier config: " + hooks + "yaml: unmarshal errors:"},
      {"broken state", kHooks, "E: {T: x}\n", true,
       "error while reading last trigger file: yaml: unmarshal errors:",
       "error while reading last trigger file: " + state + "yaml: unmarshal errors:"},
      {"no state folder", kHooks, nullptr, false,
       "error while reading last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: no such file or directory",
       ""},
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
    EXPECT_EQ(first, c.status.empty() ? c.line : c.status) << c.what;
    // The command, run on the same files, stops with its own text (after its date header).
    const RunResult command = sandbox.run();
    EXPECT_EQ(command.status, 1) << c.what;
    ASSERT_FALSE(command.errLines().empty()) << c.what;
    EXPECT_EQ(command.errLines()[0], c.line) << c.what;
    if (c.state != nullptr) {
      EXPECT_EQ(sandbox.state(), c.state) << c.what;
    }
  }
}

// The check of a hooks file before it goes live: its verdict line and a line for each finding,
// and the verdict as the exit status, as a monitoring plugin's.
TEST_F(StatusTest, ChecksAHooksFileBeforeItGoesLive) {
  box.writeHooks(kHooks);
  const std::string candidate = box.root() + "/new hooks.yaml";
  writeFile(candidate,
            "rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n      perod: 600\n"
            "  REALTIME_MALWARE_FOUND:\n    ADMIN: {period: 600, enabled: no}\n"
            "    SCRIPTS: {period: 600}\n");
  RunResult r = box.runStatus({"--check-hooks", "--hooks", candidate});
  EXPECT_EQ(r.status, 1);
  const std::string perod =
      "unknown key \"perod\" in SCRIPT_BLOCKED/ADMIN, ignored, so the pair has no period and "
      "is triggered on every run: did you mean \"period\"?";
  EXPECT_EQ(r.out, "WARNING - " + candidate +
                       ": 3 pairs, 1 scheduled, 2 findings, the first on line 4: " + perod + "\n" +
                       candidate + ":4: " + perod + "\n" + candidate +
                       ":7: unsupported target \"SCRIPTS\" of REALTIME_MALWARE_FOUND, skipped: did "
                       "you mean SCRIPT?\n");
  EXPECT_EQ(r.err, "");
  // The hooks at their own path are sound.
  r = box.runStatus({"--check-hooks"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK - /etc/sysconfig/harvelin/hooks.yaml: 4 pairs, 3 scheduled, no findings\n");
  // The command refuses the file: critical, the command's line, the file named.
  writeFile(candidate, "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: often}\n");
  r = box.runStatus({"--check-hooks", "--hooks=" + candidate});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "CRITICAL - error while reading notifier config: " + candidate +
                       ": yaml: unmarshal errors: line 3: cannot unmarshal !!str `often` into "
                       "uint32\n");
  // Unknown when it cannot be read at all.
  r = box.runStatus({"--check-hooks", "--hooks", box.root() + "/missing.yaml"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "UNKNOWN - error while reading notifier config: open " + box.root() +
                       "/missing.yaml: no such file or directory\n");
  // Without --check-hooks, a file that cannot be decoded is named in the command's line.
  r = box.runStatus({"--hooks", candidate});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error while reading notifier config: " + candidate +
                       ": yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `often` "
                       "into uint32\n");
  writeFile(candidate, "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 60}\n");
  // A state file that is not there: nothing has fired. (The null device is no state file: only
  // a regular file is read.)
  r = box.runStatus({"--hooks=" + candidate, "--state", "/nonexistent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("hooks " + candidate +
                                ", state /nonexistent (none: no run has stored one since "))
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
      "                              [--json | --metrics |\n"
      "                               --check [-w RANGE] [-c RANGE] [-t SECONDS] [-v...]]\n"
      "       event-triggerer-status --check-hooks [--hooks FILE]\n";
  const std::string first = usage.substr(0, usage.find('\n') + 1);
  const std::string name = "event-triggerer-status: ";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // the first line
    std::string err;
  } cases[] = {
      {{"--bogus"}, 2, "", name + "unknown option --bogus\n" + usage},
      {{"-j"}, 2, "", name + "unknown option -j\n" + usage},
      {{"--json", "extra"}, 2, "", name + "unexpected argument extra\n" + usage},
      {{"--hooks"}, 2, "", name + "option --hooks needs a file\n" + usage},
      {{"--state="}, 2, "", name + "option --state needs a file\n" + usage},
      {{"--overdue", "soon"},
       2,
       "",
       name + "option --overdue needs seconds, such as 120 or 2m\n" + usage},
      {{"-w", "5m"}, 2, "", name + "option --warning needs --check\n" + usage},
      {{"-t", "5"}, 2, "", name + "option --timeout needs --check\n" + usage},
      {{"-vv"}, 2, "", name + "option --verbose needs --check\n" + usage},
      {{"--metrics", "--json"},
       2,
       "",
       name + "options --json and --metrics exclude each other\n" + usage},
      // Under --check, wherever it comes, a monitor reads the problem as the check's status.
      {{"--bogus", "--check"},
       3,
       "UNKNOWN - unknown option --bogus\n",
       name + "unknown option --bogus\n" + usage},
      {{"--check", "--metrics"},
       3,
       "UNKNOWN - options --metrics and --check exclude each other\n",
       name + "options --metrics and --check exclude each other\n" + usage},
      // A warning beyond the critical threshold could never show before it.
      {{"--check", "-w", "200", "-c", "100"},
       3,
       "UNKNOWN - option --warning 200 reaches beyond --critical 100\n",
       name + "option --warning 200 reaches beyond --critical 100\n" + usage},
      {{"--check", "-c", "1m"},
       3,
       "UNKNOWN - option --warning 2m (the default) reaches beyond --critical 1m\n",
       name + "option --warning 2m (the default) reaches beyond --critical 1m\n" + usage},
      {{"--check", "-w", "20:10"},
       3,
       "UNKNOWN - option --warning needs seconds or a range of them, such as 120, 2m or 1m:1h\n",
       name + "option --warning needs seconds or a range of them, such as 120, 2m or 1m:1h\n" +
           usage},
      {{"--check", "-t", "0"},
       3,
       "UNKNOWN - option --timeout needs seconds above 0, such as 10 or 1m\n",
       name + "option --timeout needs seconds above 0, such as 10 or 1m\n" + usage},
      {{"--check", "--json"},
       3,
       "UNKNOWN - options --json and --check exclude each other\n",
       name + "options --json and --check exclude each other\n" + usage},
      {{"--check", "-c", "1.5s"},
       3,
       "UNKNOWN - option --critical needs seconds or a range of them, such as 600, 10m or 5m:1h\n",
       name + "option --critical needs seconds or a range of them, such as 600, 10m or 5m:1h\n" +
           usage},
      {{"--check", "--warning"},
       3,
       "UNKNOWN - option --warning needs seconds or a range of them, such as 120, 2m or 1m:1h\n",
       name + "option --warning needs seconds or a range of them, such as 120, 2m or 1m:1h\n" +
           usage},
      // The check of the hook rules reads them alone, and answers as a check does.
      {{"--check-hooks", "--check"},
       3,
       "UNKNOWN - options --check-hooks and --check exclude each other\n",
       name + "options --check-hooks and --check exclude each other\n" + usage},
      {{"--metrics", "--check-hooks"},
       3,
       "UNKNOWN - options --check-hooks and --metrics exclude each other\n",
       name + "options --check-hooks and --metrics exclude each other\n" + usage},
      {{"--check-hooks", "--state", "/nonexistent"},
       3,
       "UNKNOWN - options --check-hooks and --state exclude each other\n",
       name + "options --check-hooks and --state exclude each other\n" + usage},
      {{"--check-hooks", "-t", "5"},
       3,
       "UNKNOWN - option --timeout needs --check\n",
       name + "option --timeout needs --check\n" + usage},
      {{"--help"}, 0, first, ""},
      {{"-h"}, 0, first, ""},
      {{"--json", "--help", "--bogus"}, 0, first, ""},
  };
  box.writeHooks(kHooks);
  // Ranges, a time limit and detail as monitoring plugins write them, the short ones joined to
  // their values too; the performance data carry the ranges in seconds. First, while the state's
  // folder is younger than the range's minute, however slow the runs of the table below.
  const RunResult ranged = box.runStatus({"--check", "-w~:1m", "--critical=20m", "-t", "5", "-vv"});
  EXPECT_EQ(ranged.status, 0) << ranged.out;
  EXPECT_TRUE(matchWhole(ranged.out,
                         "OK - no state stored since its folder was made [0-9]+s ago, 3 scheduled "
                         "pairs, none overdue \\| store_age=[0-9]+s;~:60;1200;0 pairs=3;;;0 "
                         "overdue=0;;0;0;3\n"
                         "hooks /etc/sysconfig/harvelin/hooks.yaml, state "
                         "/var/lib/kestrova-notifier/last_trigger.yaml, delay 5m \\(the "
                         "default\\), --overdue 2m, -w ~:60, -c 1200, -t 5s\n"))
      << ranged.out;
  for (const auto& c : cases) {
    const RunResult r = box.runStatus(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// --version: the build's version, then the build id of the command where the build installs it
// (/usr/sbin/event-triggerer in the packages), as readelf reads it there; without that file, the
// version and the failure.
TEST_F(StatusTest, VersionNamesTheInstalledCommandsBuild) {
  const std::optional<std::vector<std::string>> readelf = matchWhole(
      commandOutput("readelf -n " + stagedBinary()), R"([\s\S]*Build ID: ([0-9a-f]+)\n[\s\S]*)");
  ASSERT_TRUE(readelf);
  const std::string version = "event-triggerer-status " ET_VERSION "\n";
  box.mounts.packagedCommand = Mounts::PackagedCommand::Installed;
  for (const char* option : {"--version", "-V"}) {
    const RunResult r = box.runStatus({option});
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.out,
              version + "build id of " + installedCommandPath() + ": " + (*readelf)[1] + "\n");
    EXPECT_EQ(r.err, "");
  }
  box.mounts.packagedCommand = Mounts::PackagedCommand::Missing;
  const RunResult r = box.runStatus({"--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, version);
  EXPECT_EQ(r.err, "event-triggerer-status: error while reading the command's build id: open " +
                       installedCommandPath() + ": no such file or directory\n");
}

// The verdicts of --check on the installed program, against states a run of the command left.
TEST_F(StatusTest, CheckVerdicts) {
  EventSink sink(box.socketPath());
  box.writeHooks(kHooks);
  // Healthy: a run of the command has just stored the state.
  // The ages are bounded by the time the programs took, which is long under valgrind.
  const int64_t before = realClock().sec;
  const RunResult run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  RunResult r = box.runStatus({"--check"});
  int64_t elapsed = realClock().sec - before;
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
  const int64_t hourAgo = realClock().sec - 3600;
  box.writeHooks(
      "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n"
      "  REALTIME_MALWARE_FOUND: {SCRIPT: {period: 86400}}\n");
  box.writeState("REALTIME_MALWARE_FOUND:\n  SCRIPT: " + std::to_string(hourAgo - 300) +
                 "\nSCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(hourAgo - 300) + "\n");
  const timespec stored[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), stored, 0), 0);
  const int64_t started = realClock().sec;
  r = box.runStatus({"--check"});
  elapsed = realClock().sec - hourAgo - 3600;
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
       "UNKNOWN - error while reading notifier config: /etc/sysconfig/harvelin/hooks.yaml: yaml: "
       "line 2: did not find expected node "
       "content\n"},
      {"rules:\n  A:\n    B: {period: fast}\n",
       "UNKNOWN - error while reading notifier config: /etc/sysconfig/harvelin/hooks.yaml: yaml: "
       "unmarshal errors: line 3: cannot "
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

// Hook rules that do not do what their writer meant make a healthy check a warning, which names
// the first finding of --check-hooks.
TEST_F(StatusTest, CheckWarnsOfTheHooksFindings) {
  EventSink sink(box.socketPath());
  box.writeHooks(kHooksWithUnsupported);
  ASSERT_EQ(box.run().status, 0);
  RunResult r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(matchWhole(r.out,
                         "WARNING - last store [0-9]+s ago, 3 scheduled pairs, none overdue, 1 "
                         "finding in the hooks file, on line 8: unsupported event "
                         "\"SOMETHING_ELSE\", skipped with its targets: the command knows "
                         "SCRIPT_BLOCKED and REALTIME_MALWARE_FOUND \\| store_age=.*\n"))
      << r.out;
  // "rule" for "rules": the command sends nothing at all, without a word.
  box.writeHooks("rule:\n  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n");
  r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(matchWhole(r.out,
                         "WARNING - last store [0-9]+s ago, no scheduled pair, 2 findings in the "
                         "hooks file, the first on line 1: unknown key \"rule\" at the top level, "
                         "ignored: did you mean \"rules\"\\? \\| .*\n"))
      << r.out;
}

// The same facts in both forms: for each pair of the JSON, the table's line.
TEST_F(StatusTest, JsonAndTableAgree) {
  box.writeHooks(kHooksWithUnsupported);
  const int64_t stored = realClock().sec - 60 - 300;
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

// A state whose times lie ahead of the clock: the last good store was made while the clock was
// an hour fast and every run since has failed, or one run with the clock a year fast stored
// times that hold its pairs back for a year. The command finds such pairs not due; the check
// names the fault.
TEST_F(StatusTest, TimesAheadOfTheClock) {
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}\n");
  const int64_t now = realClock().sec;
  // Due for 12 minutes by the clock.
  box.writeState("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(now - 300 - 600 - 720) + "}\n");
  const timespec fast[2] = {{now + 3598, 0}, {now + 3598, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), fast, 0), 0);
  RunResult r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(matchWhole(r.out,
                         "CRITICAL - last store 59m[0-9]+s ahead of the clock, 1 of 1 scheduled "
                         "pair overdue: SCRIPT_BLOCKED/ADMIN due for 12m([0-9]+s)? \\| "
                         "store_age=0s;120;600;0 pairs=1;;;0 overdue=1;;0;0;1\n"))
      << r.out;
  r = box.runStatus({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("stored"), now + 3598);
  EXPECT_EQ(doc.at("store_ahead"), now + 3598 - doc.at("now").get<int64_t>());
  EXPECT_EQ(doc.at("pairs")[0].at("due_for"), doc.at("now").get<int64_t>() - (now - 720));
  EXPECT_EQ(doc.at("pairs")[0].at("overdue"), true);

  // Runs store again, but a year ahead.
  box.writeState("SCRIPT_BLOCKED: {ADMIN: " + std::to_string(now + 365 * 86400) + "}\n");
  const timespec recent[2] = {{now - 30, 0}, {now - 30, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), recent, 0), 0);
  r = box.runStatus({"--check"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(
      matchWhole(r.out,
                 "CRITICAL - last store [0-9]+s ago, 1 scheduled pair, none overdue, 1 "
                 "stored ahead of the reference time: SCRIPT_BLOCKED/ADMIN by 365d4m[0-9]+s "
                 "\\(more than its period of 10m\\) \\| .*\n|"
                 "CRITICAL - last store [0-9]+s ago, 1 scheduled pair, none overdue, 1 "
                 "stored ahead of the reference time: SCRIPT_BLOCKED/ADMIN by 365d5m "
                 "\\(more than its period of 10m\\) \\| .*\n"))
      << r.out;
  r = box.runStatus();
  EXPECT_NE(r.out.find(" ahead)\n\nstored ahead: after the reference time"), std::string::npos)
      << r.out;
  // The command agrees: nothing is due.
  EventSink sink(box.socketPath());
  EXPECT_EQ(box.run().status, 0);
  EXPECT_TRUE(sink.frames(0, 0).empty());
}

// The metrics are complete whatever the files hold, and Prometheus's linter finds nothing to
// say of them where it is installed.
TEST_F(StatusTest, Metrics) {
  EventSink sink(box.socketPath());
  box.writeHooks(kHooks);
  ASSERT_EQ(box.run().status, 0);
  RunResult r = box.runStatus({"--metrics"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nevent_triggerer_file_read_success{file=\"hooks\"} 1\n"
                       "event_triggerer_file_read_success{file=\"state\"} 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nevent_triggerer_last_store_timestamp_seconds " +
                       std::to_string(factsOf(box.statePath()).st.st_mtim.tv_sec) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nevent_triggerer_pair_next_trigger_timestamp_seconds{event=\"SCRIPT_"
                       "BLOCKED\",target=\"ADMIN\"} "),
            std::string::npos)
      << r.out;
  if (::system("command -v promtool >/dev/null") == 0) {
    const std::string file = box.root() + "/event-triggerer.prom";
    writeFile(file, r.out);
    EXPECT_EQ(::system(("promtool check metrics < " + file).c_str()), 0);
  }

  // A file that cannot be read is a metric, and its line goes to standard error.
  box.writeHooks("rules: [\n");
  r = box.runStatus({"--metrics"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "error while reading notifier config: /etc/sysconfig/harvelin/hooks.yaml: yaml: line "
            "2: did not find expected node content\n");
  EXPECT_NE(r.out.find("\nevent_triggerer_file_read_success{file=\"hooks\"} 0\n"
                       "event_triggerer_file_read_success{file=\"state\"} 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("{event="), std::string::npos) << r.out;
  box.mounts.stateDir = StateDir::missing();
  r = box.runStatus({"--metrics"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nevent_triggerer_file_read_success{file=\"state\"} 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nevent_triggerer_last_store_timestamp_seconds "), std::string::npos)
      << r.out;
}

// A check whose read hangs (the state on a FUSE mount whose reads never return, as a hung
// network file system's do) ends at its time limit with UNKNOWN, instead of holding the
// monitoring agent for as long as the mount hangs.
TEST_F(StatusTest, TimeLimitOfAHungRead) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
      ::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs /dev/fuse and Debian's python3-fusepy";
  }
  // The mount is made in a mount namespace of this test's own, which the sandbox's runs start
  // from and which ends with the test: nothing of it reaches the host.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const std::string mountPoint = box.root() + "/hung";
  std::filesystem::create_directory(mountPoint);
  const std::string script = box.root() + "/hang.py";
  writeFile(script,
            "import errno, stat, sys, time\n"
            "from fusepy import FUSE, FuseOSError, Operations\n"
            "DATA = b'SCRIPT_BLOCKED: {ADMIN: 1600000000}\\n'\n"
            "class Hung(Operations):\n"
            "    def getattr(self, path, fh=None):\n"
            "        if path == '/':\n"
            "            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)\n"
            "        if path == '/last_trigger.yaml':\n"
            "            return dict(st_mode=stat.S_IFREG | 0o600, st_nlink=1,\n"
            "                        st_size=len(DATA), st_mtime=time.time())\n"
            "        raise FuseOSError(errno.ENOENT)\n"
            "    def read(self, path, size, offset, fh):\n"
            "        time.sleep(120)\n"
            "        return DATA[offset:offset + size]\n"
            "FUSE(Hung(), sys.argv[1], foreground=True, direct_io=True)\n");
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execl("/usr/bin/python3", "python3", script.c_str(), mountPoint.c_str(), nullptr);
    ::_exit(127);
  }
  const std::string state = mountPoint + "/last_trigger.yaml";
  struct stat st {};
  for (int i = 0; i < 1000 && ::stat(state.c_str(), &st) != 0; ++i)
    ::usleep(10'000);
  ASSERT_TRUE(S_ISREG(st.st_mode)) << "the FUSE file system did not come up";
  box.writeHooks(kHooks);
  const RunResult r = box.runStatus({"--check", "-t", "1", "--state", state});
  ::kill(daemon, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "UNKNOWN - timed out after 1s reading the trigger state " + state + "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace et::test
