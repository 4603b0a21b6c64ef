// Runs of the installed command on hosts where the state cannot be stored, or where storing it
// is cut short. A run prepares its store before it sends anything: one that cannot store the
// state sends nothing, so that each window goes out once, when the store can be made, from the
// start the state last stored. A stop between the first send and the store waits for the
// store. And whatever fails, the status program never takes a failed run for a store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "store/last_trigger.h"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;
using StoreTest = EndToEndTest;

constexpr char kStateDir[] = "/var/lib/kestrova-notifier";
constexpr char kState[] = "/var/lib/kestrova-notifier/last_trigger.yaml";
constexpr char kStateLock[] = "/var/lib/kestrova-notifier/.last_trigger.yaml.lock";
constexpr char kSocket[] = "/opt/harvelin/lib/event.sock";
constexpr char kTwoDuePairs[] =
    "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}, SCRIPT: {period: 60}}}\n";

// The line of a run that finds no room for the state.
const std::string kNoSpaceLine =
    "error while writing last trigger file: yaml: write error: write " + std::string(kState) +
    ": no space left on device";

// A state whose two pairs fired at `last`, an hour ago, and `extra` unsupported events after
// them (a state large enough that its journal needs room of its own).
std::string stateAt(int64_t last, int extra = 0) {
  std::string state = "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(last) +
                      "\n  SCRIPT: " + std::to_string(last) + "\n";
  for (int i = 0; i < extra; ++i)
    state += "UNSUPPORTED_" + std::to_string(i) + ":\n  ADMIN: 1\n";
  return state;
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct timespec modified(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

void setModified(const std::string& path, time_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The run, wrapped by strace with `options` (the paths it watches and what it injects).
Invocation traced(std::vector<std::string> options) {
  std::vector<std::string> wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
  wrapper.insert(wrapper.end(), options.begin(), options.end());
  return {.env = kTracedEnvironment, .start = Wrapped{wrapper}};
}

// After a run that stored nothing: no frame went out, the state is as it was, and nothing was
// left beside it.
void expectNothingStored(Sandbox& box, EventSink& sink, const std::string& state,
                         const std::string& what) {
  EXPECT_TRUE(sink.frames(0, 300).empty()) << what;
  EXPECT_EQ(box.state(), state) << what;
  EXPECT_EQ(entries(box.stateDir()), kStateAndLock) << what;
}

// The next run, the fault cleared, sends each of the two pairs' windows once, from the stored
// start `last` to now.
void expectOneWindowEachFrom(Sandbox& box, EventSink& sink, int64_t last, size_t sentBefore,
                             const std::string& what) {
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
  const std::vector<Frame> frames = sink.frames(sentBefore + 2);
  ASSERT_EQ(frames.size(), sentBefore + 2) << what;
  for (size_t i = sentBefore; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].periodStarted, last + 1) << what << ": " << frames[i].target;
    EXPECT_NEAR(frames[i].periodFinished, expectedTs(), 5) << what;
  }
}

// A full disk for three runs gives no frame; freeing space gives one frame per pair, from the
// old start to now.
TEST_F(StoreTest, FullDiskForThreeRunsThenFree) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const int64_t last = expectedTs() - 3600;
  const std::string state = stateAt(last);
  box.writeState(state);
  box.mounts.stateDir = StateDir::full(64 * 1024);
  for (int run = 1; run <= 3; ++run) {
    const RunResult r = box.run();
    EXPECT_EQ(r.status, 1) << run;
    EXPECT_EQ(r.errLines(), Lines{kNoSpaceLine}) << run;
    expectNothingStored(box, sink, state, "run " + std::to_string(run));
  }
  box.mounts.stateDir = StateDir::present();
  expectOneWindowEachFrom(box, sink, last, 0, "with room again");
}

// A state file or folder that refuses to be written: the run ends before it sends, with the
// write's own text naming the path; once the refusal is lifted the next run sends the windows.
TEST_F(StoreTest, StorageThatRefusesTheStoreSendsNothing) {
  const std::string elsewhere = box.root() + "/elsewhere";
  struct Case {
    const char* what;
    std::string set, clear;  // shell commands on the host
    bool link;               // the state a trusted link to elsewhere/kept.yaml, elsewhere read-only
    std::string line;
  } cases[] = {
      {"immutable state file", "chattr +i " + box.statePath(), "chattr -i " + box.statePath(),
       false, std::string("open ") + kState + ": operation not permitted"},
      {"append-only state file", "chattr +a " + box.statePath(), "chattr -a " + box.statePath(),
       false, std::string("open ") + kState + ": operation not permitted"},
      {"a trusted link into a folder that the service cannot write", "", "", true,
       "open " + elsewhere + "/kept.yaml: read-only file system"},
  };
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  size_t sent = 0;
  for (const Case& c : cases) {
    const int64_t last = expectedTs() - 3600;
    const std::string state = stateAt(last);
    ::unlink(box.statePath().c_str());
    std::string file = box.statePath();
    if (c.link) {
      ::mkdir(elsewhere.c_str(), 0700);
      file = elsewhere + "/kept.yaml";
      writeFile(file, state, 0600);
      ASSERT_EQ(::symlink(file.c_str(), box.statePath().c_str()), 0);
      box.mounts.readOnly = {elsewhere};
    } else {
      box.writeState(state);
      shell(c.set);
    }
    const RunResult r = box.run({.withoutCapabilities = true});
    if (!c.link) shell(c.clear);
    box.mounts.readOnly.clear();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(), Lines{"error while writing last trigger file: " + c.line}) << c.what;
    EXPECT_TRUE(sink.frames(sent, 300).size() == sent) << c.what;
    EXPECT_EQ(readFile(file), state) << c.what;
    expectOneWindowEachFrom(box, sink, last, sent, c.what);
    sent += 2;
  }
}

// A state file that is a mount point of its own (a container's single-file volume) cannot be
// renamed over: it is rewritten in place, and the window is stored in the volume's file.
TEST_F(StoreTest, StateFileThatIsAMountPoint) {
  const std::string volume = box.root() + "/volume.yaml";
  for (const bool withoutCapabilities : {false, true}) {
    EventSink sink(box.socketPath());
    box.writeHooks(kTwoDuePairs);
    const int64_t last = expectedTs() - 3600;
    writeFile(volume, stateAt(last), 0600);
    box.writeState("");
    box.mounts.stateFileFrom = volume;
    RunResult r = box.run({.withoutCapabilities = withoutCapabilities});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Frame> frames = sink.frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].periodStarted, last + 1);
    EXPECT_EQ(readFile(volume), stateAt(frames[0].periodFinished));
    r = box.run({.withoutCapabilities = withoutCapabilities});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sink.frames(3, 300).size(), 2u) << "the windows were stored";
    box.mounts.stateFileFrom.reset();
  }
}

// The packaged service's state of root:adm 0640 (rewritten in place on every run) on a full
// disk: each run sends nothing, the file keeps its modification time, and the status program
// says that runs have not stored for an hour instead of "OK".
TEST_F(StoreTest, StateRewrittenInPlaceOnAFullDiskKeepsItsStoreTime) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const int64_t last = expectedTs() - 3600;
  const std::string state = stateAt(last, 400);
  box.writeState(state, 0640);
  ASSERT_EQ(::chown(box.statePath().c_str(), 0, 4), 0);
  setModified(box.statePath(), ::time(nullptr) - 3600);
  const struct timespec before = modified(box.statePath());
  box.mounts.stateDir = StateDir::full(128 * 1024);
  for (int run = 1; run <= 3; ++run) {
    const RunResult r = box.run({.withoutCapabilities = true});
    EXPECT_EQ(r.status, 1) << run;
    EXPECT_EQ(r.errLines(), Lines{kNoSpaceLine}) << run;
    expectNothingStored(box, sink, state, "run " + std::to_string(run));
    EXPECT_EQ(modified(box.statePath()).tv_sec, before.tv_sec) << run;
    EXPECT_EQ(modified(box.statePath()).tv_nsec, before.tv_nsec) << run;
  }
  const RunResult check = box.runStatus({"--check"});
  EXPECT_EQ(check.status, 2) << check.out;
  // An hour and the seconds the runs took.
  EXPECT_TRUE(check.out.starts_with("CRITICAL - last store 1h")) << check.out;
  box.mounts.stateDir = StateDir::present();
  expectOneWindowEachFrom(box, sink, last, 0, "with room again");
}

// The lock fails closed: a lock that the system refuses (a state folder on NFS without its lock
// manager), the lock file's or the folder's, or a folder that cannot be opened for it while the
// state itself can be read, ends the run before anything is sent.
TEST_F(StoreTest, LockThatCannotBeTakenEndsTheRun) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const std::string state = stateAt(expectedTs() - 3600);
  box.writeState(state);
  RunResult r;
  for (const std::string refused : {kStateLock, kStateDir}) {
    r = box.run(traced({"-P", refused, "-e", "inject=flock:error=ENOLCK"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.errLines(), Lines{"error while locking the trigger state: flock " + refused +
                                  ": no locks available"});
  }

  // A folder the service may search but not read: the state is read, the lock is not taken.
  ASSERT_EQ(::chmod(box.stateDir().c_str(), 0311), 0);
  r = box.run({.withoutCapabilities = true});
  ::chmod(box.stateDir().c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.errLines(), Lines{std::string("error while locking the trigger state: open ") +
                                kStateDir + ": permission denied"});
  EXPECT_TRUE(sink.frames(0, 300).empty());
  EXPECT_EQ(box.state(), state);
}

// The position, among the connect(2) calls of a run, of its `k`th connection to the event
// service (the second: after the first frame went out and before the second).
int eventConnect(Sandbox& box, int k) {
  const std::string log = box.root() + "/connects";
  const RunResult r =
      box.run({.env = kTracedEnvironment,
               .start = Wrapped{{"strace", "-f", "-qq", "-o", log, "-e", "trace=connect"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(log);
  int nth = 0, events = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("connect(") == std::string::npos) continue;
    ++nth;
    if (line.find(kSocket) != std::string::npos && ++events == k) return nth;
  }
  ADD_FAILURE() << "no connection " << k << " to the event service";
  return 0;
}

// A stop signal after the first send waits until the state is stored, then ends the run as it
// would have: the windows sent are stored, and the next run sends nothing. Before the first
// send a stop ends the run at once, as before.
TEST_F(StoreTest, StopSignalsWaitForTheStore) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const std::string other = box.stateDir() + "/second-link";
  box.writeState(stateAt(expectedTs() - 3600));
  const int second = eventConnect(box, 2);
  ASSERT_GT(second, 0);
  size_t sent = sink.frames(2).size();
  struct Case {
    const char* what;
    bool inPlace;
    std::vector<std::string> options;
    int signal;
  } cases[] = {
      {"SIGTERM between the two sends",
       false,
       {"-e", "inject=connect:signal=SIGTERM:when=" + std::to_string(second)},
       SIGTERM},
      {"SIGHUP at the rename",
       false,
       // strace's -P follows the first path of a rename: the new file's
       {"-P", std::string(kStateDir) + "/.last_trigger.yaml.new", "-e",
        "inject=rename:signal=SIGHUP"},
       SIGHUP},
      {"SIGINT as the journal is completed",
       true,
       {"-P", kState, "-e", "inject=pwrite64:signal=SIGINT:when=2"},
       SIGINT},
      {"SIGTERM between the two sends, in place",
       true,
       {"-e", "inject=connect:signal=SIGTERM:when=" + std::to_string(second)},
       SIGTERM},
  };
  for (const Case& c : cases) {
    const int64_t last = expectedTs() - 3600;
    ::unlink(other.c_str());
    box.writeState(stateAt(last));
    if (c.inPlace) {
      ASSERT_EQ(::link(box.statePath().c_str(), other.c_str()), 0);
    }
    RunResult r = box.run(traced(c.options));
    EXPECT_EQ(r.status, 128 + c.signal) << c.what << "\n" << r.err;
    const std::vector<Frame> frames = sink.frames(sent + 2);
    ASSERT_EQ(frames.size(), sent + 2) << c.what;
    EXPECT_EQ(frames[sent].periodStarted, last + 1) << c.what;
    EXPECT_EQ(box.state(), stateAt(frames[sent].periodFinished)) << c.what;
    sent += 2;
    r = box.run();
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent) << c.what << ": sent again";
  }
  ::unlink(other.c_str());

  // Stopped before anything was sent: at once, and nothing is stored or left behind.
  const std::string state = stateAt(expectedTs() - 3600);
  box.writeState(state);
  const RunResult r = box.run(traced({"-P", kState, "-e", "inject=openat:signal=SIGTERM:when=1"}));
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent);
  EXPECT_EQ(box.state(), state);
  EXPECT_EQ(entries(box.stateDir()), kStateAndLock);
}

// A folder whose flush the file system does not support (EINVAL, ENOTSUP) after a rename that
// stored the state: the run has stored, and says so. Any other failure of that flush stays one,
// though the state was stored and is not sent again.
TEST_F(StoreTest, FolderThatCannotBeFlushed) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  size_t sent = 0;
  for (const char* error : {"EINVAL", "EOPNOTSUPP", "EIO"}) {
    const int64_t last = expectedTs() - 3600;
    box.writeState(stateAt(last));
    RunResult r =
        box.run(traced({"-P", kStateDir, "-e", std::string("inject=fsync:error=") + error}));
    const std::vector<Frame> frames = sink.frames(sent + 2);
    ASSERT_EQ(frames.size(), sent + 2) << error;
    EXPECT_EQ(box.state(), stateAt(frames[sent].periodFinished)) << error;
    if (std::string(error) == "EIO") {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.errLines(), Lines{std::string("error while writing last trigger file: yaml: "
                                                "write error: fsync ") +
                                    kStateDir + ": input/output error"});
    } else {
      EXPECT_EQ(r.status, 0) << error << "\n" << r.err;
    }
    sent += 2;
    r = box.run();
    EXPECT_EQ(r.status, 0) << error << "\n" << r.err;
    EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent) << error << ": sent again";
  }
}

// Every way a run can fail to store, on both ways of storing: the state stays as it was, and
// so does the time that the status program takes for the last store.
TEST_F(StoreTest, FailedRunsLeaveTheStoreTimeAsItWas) {
  box.writeHooks(kTwoDuePairs);
  const std::string other = box.stateDir() + "/second-link";
  int firstConnect = 0;
  {
    EventSink sink(box.socketPath());
    box.writeState(stateAt(expectedTs() - 3600));
    firstConnect = eventConnect(box, 1);
    ASSERT_GT(firstConnect, 0);
  }
  struct Case {
    const char* what;
    bool service;   // an event service that takes the frames
    bool killed;    // the run is killed between preparing its store and committing it
    bool fullDisk;  // the preparation fails
  } cases[] = {
      {"the event service is not there", false, false, false},
      {"killed between the store's preparation and its commit", true, true, false},
      {"a full disk", true, false, true},
  };
  for (const bool inPlace : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (inPlace ? ", in place" : ", renamed");
      std::optional<EventSink> sink;
      if (c.service) sink.emplace(box.socketPath());
      const std::string state = stateAt(expectedTs() - 3600, 400);
      ::unlink(other.c_str());
      ::unlink((box.stateDir() + "/.last_trigger.yaml.new").c_str());  // left by a killed run
      box.writeState(state);
      if (inPlace) {
        ASSERT_EQ(::link(box.statePath().c_str(), other.c_str()), 0);
      }
      setModified(box.statePath(), 1700000000);
      box.mounts.stateDir = c.fullDisk ? StateDir::full(128 * 1024) : StateDir::present();
      const RunResult r = c.killed ? box.run(traced({"-e", "inject=connect:signal=SIGKILL:when=" +
                                                               std::to_string(firstConnect)}))
                                   : box.run();
      box.mounts.stateDir = StateDir::present();
      EXPECT_NE(r.status, 0) << what;
      if (sink) {
        EXPECT_TRUE(sink->frames(0, 300).empty()) << what;
      }
      const Result<std::optional<StoredState>> read = readLastTriggerIfPresent(box.statePath());
      ASSERT_TRUE(read && read->has_value()) << what;
      EXPECT_EQ((*read)->state, *decodeLastTrigger(state)) << what;
      EXPECT_EQ((*read)->lastStore().sec, 1700000000) << what;
      const RunResult json = box.runStatus({"--json"});
      EXPECT_NE(json.out.find("\"stored\":1700000000,"), std::string::npos)
          << what << json.out.substr(0, 300);
      EXPECT_EQ(modified(box.statePath()).tv_sec, 1700000000) << what;
    }
  }
}

}  // namespace
}  // namespace et::test
