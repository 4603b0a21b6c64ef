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
#include <cstring>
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

// The state that a run's two frames `a` and `b` leave, one for each pair (which reads the clock
// for itself, so that the two may lie a second apart).
std::string stateSent(const Frame& a, const Frame& b) {
  const bool adminFirst = a.target == "ADMIN";
  return "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string((adminFirst ? a : b).periodFinished) +
         "\n  SCRIPT: " + std::to_string((adminFirst ? b : a).periodFinished) + "\n";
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

// Every other signal whose default ends the process waits for the store as the stop signals do
// (a user's signals, a timer's, a CPU time limit's warning, the real-time ones): the windows
// sent are stored, and the signal then ends the run as it would have, SIGQUIT with its core.
TEST_F(StoreTest, EverySignalThatWouldEndTheRunWaitsForTheStore) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  box.writeState(stateAt(expectedTs() - 3600));
  const int second = eventConnect(box, 2);
  ASSERT_GT(second, 0);
  size_t sent = sink.frames(2).size();
  for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                           SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX}) {
    const std::string what = ::strsignal(signal);
    const int64_t last = expectedTs() - 3600;
    box.writeState(stateAt(last));
    RunResult r = box.run(traced({"-e", "inject=connect:signal=" + std::to_string(signal) +
                                            ":when=" + std::to_string(second)}));
    EXPECT_EQ(r.status, 128 + signal) << what << "\n" << r.err;
    const std::vector<Frame> frames = sink.frames(sent + 2);
    ASSERT_EQ(frames.size(), sent + 2) << what;
    EXPECT_EQ(frames[sent].periodStarted, last + 1) << what;
    EXPECT_EQ(box.state(), stateSent(frames[sent], frames[sent + 1])) << what;
    sent += 2;
    r = box.run();
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent) << what << ": sent again";
  }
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

// The position, among the calls named `name` that strace -P shows for the state file in a run
// of `program`, of the `k`th one made on a descriptor (a look at the open file rather than at
// its path).
int callOnTheOpenState(Sandbox& box, Program program, const std::string& name, int k) {
  const std::string log = box.root() + "/looks";
  box.run({.program = program,
           .env = kTracedEnvironment,
           .start = Wrapped{{"strace", "-f", "-qq", "-o", log, "-P", kState}}});
  std::ifstream in(log);
  int nth = 0, found = 0;
  for (std::string line; std::getline(in, line);) {
    line.erase(0, line.find_first_not_of("0123456789 "));  // the process's number
    if (!line.starts_with(name + "(")) continue;
    ++nth;
    if (line.starts_with(name + "(AT_FDCWD")) continue;
    if (++found == k) return nth;
  }
  ADD_FAILURE() << "no call " << k << " of " << name << " on the open state";
  return 0;
}

// A look at the state that fails (EIO) is a failure like any other, before anything is sent:
// the look at the file that the read opened, the one after it with which the status program
// tells a changed file, and the store's look at what the file is (immutable, a mount point).
// Taken for a look at a file of root's with mode 0 and no bytes, it gave the status program an
// empty state and the store a file of mode 0000 root:root.
TEST_F(StoreTest, FailedLooksAtTheStateEndTheRunBeforeItSends) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const std::string state = stateAt(expectedTs() - 3600);
  const auto reset = [&] {
    box.writeState(state, 0640);
    ASSERT_EQ(::chown(box.statePath().c_str(), 0, 4), 0);
  };
  reset();
  const std::string ioError = std::string(kState) + ": input/output error";
  struct Case {
    const char* what;
    Program program;
    std::string call;
    int k;  // the kth such call on the open file; 0: the first call on the path
    std::string line;
  } cases[] = {
      {"the read's look at the file it opened", Program::Command, "newfstatat", 1,
       "error while reading last trigger file: stat " + ioError},
      {"the store's look at what the file is", Program::Command, "statx", 0,
       "error while writing last trigger file: yaml: write error: stat " + ioError},
      {"the status program's look at the file it opened", Program::Status, "newfstatat", 1,
       "error while reading last trigger file: stat " + ioError},
      {"the status program's look after its read", Program::Status, "newfstatat", 2,
       "error while reading last trigger file: stat " + ioError},
  };
  for (const Case& c : cases) {
    const int nth = c.k == 0 ? 1 : callOnTheOpenState(box, c.program, c.call, c.k);
    ASSERT_GT(nth, 0) << c.what;
    reset();
    const size_t sent = sink.frames(0, 300).size();  // by the run that counted the calls
    const RunResult r = box.run(
        {.program = c.program,
         .env = kTracedEnvironment,
         .start = Wrapped{{"strace", "-f", "-qq", "-o", "/dev/null", "-P", kState, "-e",
                           "inject=" + c.call + ":error=EIO:when=" + std::to_string(nth)}}});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    const std::vector<std::string> lines =
        c.program == Program::Command ? r.errLines() : Lines{r.err.substr(0, r.err.find('\n'))};
    EXPECT_EQ(lines, Lines{c.line}) << c.what;
    EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(box.statePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    EXPECT_EQ(st.st_gid, 4u) << c.what;
    EXPECT_EQ(box.state(), state) << c.what;
  }
}

// A crash of the machine while a rewrite in place appended its journal, on a file system that
// commits a file's size before its data (ext4 with data=writeback, older XFS), leaves the old
// content followed by zero bytes, or by the start of the journal's first line and then zeros.
// Both programs read it as the old content; the next store removes the tail, whether it renames
// a new file over the state or rewrites it in place, and a rewrite in place stopped before its
// commit leaves the old content without it. Zeros anywhere else are damage, and fail as before.
TEST_F(StoreTest, ZerosThatACrashLeftAfterTheStateReadAsTheState) {
  EventSink sink(box.socketPath());
  box.writeHooks(kTwoDuePairs);
  const std::string other = box.stateDir() + "/second-link";
  const std::string zeros(5000, '\0');
  size_t sent = 0;
  for (const std::string& tail : {zeros, "\n# event-triggerer jou" + zeros}) {
    for (const bool inPlace : {false, true}) {
      for (const bool stopped : {false, true}) {
        if (stopped && !inPlace) continue;
        const std::string what = std::to_string(tail.size()) + (inPlace ? " in place" : "") +
                                 (stopped ? ", stopped before the commit" : "");
        const int64_t last = expectedTs() - 3600;
        ::unlink(other.c_str());
        box.writeState(stateAt(last) + tail);
        if (inPlace) {
          ASSERT_EQ(::link(box.statePath().c_str(), other.c_str()), 0);
        }
        const RunResult json = box.runStatus({"--json"});
        EXPECT_EQ(json.status, 0) << what << "\n" << json.err;
        EXPECT_NE(json.out.find("\"last\":" + std::to_string(last) + ","), std::string::npos)
            << what << ": " << json.out.substr(0, 400);
        if (stopped) {
          // Killed as it connects for its first send: the store was prepared, and is not made.
          const int first = eventConnect(box, 1);
          box.writeState(stateAt(last) + tail);
          const RunResult r = box.run(
              traced({"-e", "inject=connect:signal=SIGKILL:when=" + std::to_string(first)}));
          EXPECT_EQ(r.status, 128 + SIGKILL) << what;
          sent = sink.frames(sent + 2).size();  // by the run that found the connect
          // The old content, and the journal that the run appended in the tail's place.
          EXPECT_TRUE(box.state().starts_with(stateAt(last) + "\n# event-triggerer journal 2:"))
              << what;
          EXPECT_EQ(box.state().find('\0'), std::string::npos) << what;
          const RunResult after = box.runStatus({"--json"});
          EXPECT_EQ(after.status, 0) << what << "\n" << after.err;
        }
        expectOneWindowEachFrom(box, sink, last, sent, what);
        sent += 2;
        const std::vector<Frame> frames = sink.frames(sent);
        ASSERT_EQ(frames.size(), sent) << what;
        EXPECT_EQ(box.state(), stateSent(frames[sent - 2], frames[sent - 1])) << what;
      }
    }
  }
  ::unlink(other.c_str());

  const std::string damaged = "SCRIPT_BLOCKED:\n" + zeros + "  ADMIN: 1700000000\n";
  box.writeState(damaged);
  const std::string cause = "yaml: control characters are not allowed";
  RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while reading last trigger file: " + cause});
  r = box.runStatus();  // which names the file it could not read
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "error while reading last trigger file: /var/lib/kestrova-notifier/last_trigger.yaml: " +
          cause + "\n");
  EXPECT_EQ(sink.frames(sent + 1, 300).size(), sent);
  EXPECT_EQ(box.state(), damaged);
}

}  // namespace
}  // namespace et::test
