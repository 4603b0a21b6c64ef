// Whole runs of the installed command beside others that lock what it locks: a reader of the
// state (a member of the state's group, as the status program's manual sets it up) that takes
// the folder's lock cannot hold up a run, nor open the runs' own lock; a run of an earlier
// release, which locked the folder alone, and a run of this one never overlap; and a lock file
// that others could take is not used. (Another run stuck with the lock: faults_e2e_test.cpp.)

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/event_sink.h"
#include "testing/lock_holder.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;
using LockTest = EndToEndTest;

constexpr char kOneDuePair[] = "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}}\n";
constexpr char kState[] = "/var/lib/kestrova-notifier/last_trigger.yaml";
const Invocation kAsTheService{.withoutCapabilities = true};

// A state whose one pair fired long enough ago to be due again.
std::string dueState() {
  return "SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n";
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The state folder and the state as the status program's manual has a monitors' group read
// them: the folder 2750 root:adm, the state 0640 root:adm. The sandbox's own folder is opened
// to others' search, so that a member of the group reaches the state's folder as it would at
// its fixed path.
void setUpTheGroupsWay(Sandbox& box) {
  ASSERT_EQ(::chmod(box.root().c_str(), 0711), 0);
  ASSERT_EQ(::chown(box.stateDir().c_str(), 0, kAdmGroup), 0);
  ASSERT_EQ(::chmod(box.stateDir().c_str(), 02750), 0);
  box.writeState(dueState(), 0640);
  ASSERT_EQ(::chown(box.statePath().c_str(), 0, kAdmGroup), 0);
}

// Whether an open of `path` of this process finds its lock taken, as a run of an earlier
// release would find the folder's.
bool lockTaken(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return taken;
}

// Waits until the lock on `path` is taken (by a run that has started), at most 20 seconds.
bool waitUntilTaken(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!lockTaken(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A member of the state's group may open the folder and take its lock, as `flock -n
// /var/lib/kestrova-notifier sleep 90` does, for as long as it likes: the runs go on as if it
// were not there, whether they may write the folder or, with the lock file made before, not
// (an immutable folder). The member can open neither the lock file nor, through it, the runs'
// lock.
TEST_F(LockTest, AReaderOfTheStateCannotHoldUpARun) {
  for (const bool immutable : {false, true}) {
    const std::string what = immutable ? "immutable folder" : "folder the runs write";
    Sandbox sandbox;
    EventSink sink(sandbox.socketPath());
    sandbox.writeHooks(kOneDuePair);
    setUpTheGroupsWay(sandbox);
    size_t sent = 0;
    if (immutable) {
      const RunResult r = sandbox.run(kAsTheService);
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      sent = sink.frames(1).size();
      ASSERT_EQ(sent, 1u) << what;
      shell("chattr +i " + sandbox.stateDir());
      sandbox.writeState(dueState(), 0640);
    }
    {
      const LockHolder member(sandbox.stateDir(), kMonitorsMember);
      const RunResult r = sandbox.run(kAsTheService);
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_LT(r.seconds, 30) << what;  // a run held up is killed after 30 s
      EXPECT_EQ(sink.frames(sent + 1).size(), sent + 1) << what;
      EXPECT_NE(sandbox.state(), dueState()) << what;
    }
    struct stat lock {};
    EXPECT_EQ(::stat(sandbox.lockPath().c_str(), &lock), 0) << what;
    EXPECT_EQ(lock.st_mode & 07777, 0600u) << what;
    EXPECT_EQ(lock.st_uid, 0u) << what;
    EXPECT_EQ(openErrorAs(sandbox.lockPath(), kMonitorsMember), EACCES) << what;
    if (immutable) shell("chattr -i " + sandbox.stateDir());
  }
}

// An upgrade: a run of the release before, which held the folder's lock alone, may still be
// going when a run of this one starts. A process of the runs' user (here root, this test)
// that holds the folder's lock holds up the new run until it lets go, and a new run holds the
// folder's lock for as long as it runs, as well as its own, so that an old run waits for it.
TEST_F(LockTest, RunsOfAnEarlierReleaseAndOfThisOneNeverOverlap) {
  EventSink sink(box.socketPath());
  box.writeHooks(kOneDuePair);
  box.writeState(dueState());
  pid_t run;
  {
    const LockHolder earlierRun(box.stateDir());
    run = box.start(kAsTheService);
    // The run holds its own lock as it waits for the folder's.
    EXPECT_TRUE(waitUntilTaken(box.lockPath()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(::waitpid(run, nullptr, WNOHANG), 0) << "the run did not wait for the folder";
    EXPECT_TRUE(sink.frames(0, 0).empty());
    EXPECT_EQ(box.state(), dueState());
  }
  RunResult r = box.finish(run);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sink.frames(1).size(), 1u);

  // The new run held up for five seconds as it opens the state, both locks taken.
  box.writeState(dueState());
  const std::vector<std::string> delayed = {
      "strace", "-f",        "-qq",
      "-o",     "/dev/null", "-P",
      kState,   "-e",        "inject=openat:delay_exit=5000000:when=1"};
  run = box.start(
      {.env = kTracedEnvironment, .start = Wrapped{delayed}, .withoutCapabilities = true});
  EXPECT_TRUE(waitUntilTaken(box.stateDir())) << "an earlier release's run would not wait";
  EXPECT_TRUE(lockTaken(box.lockPath()));
  EXPECT_EQ(::waitpid(run, nullptr, WNOHANG), 0) << "the run ended before the check";
  r = box.finish(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sink.frames(2).size(), 2u);
  EXPECT_FALSE(lockTaken(box.stateDir()));
}

// A lock file that others than the runs' user could open (made by hand, or given a group's
// mode with the rest of the folder), that belongs to another user, or that is not a file, is
// not used: the run ends before it reads the state, and says why.
TEST_F(LockTest, ALockFileThatOthersCouldTakeIsRefused) {
  EventSink sink(box.socketPath());
  box.writeHooks(kOneDuePair);
  box.writeState(dueState());
  const std::string lock = "/var/lib/kestrova-notifier/.last_trigger.yaml.lock";
  const struct {
    const char* what;
    mode_t mode;  // 0: a folder in its place
    uid_t owner;
    const char* problem;
  } cases[] = {
      {"readable by all", 0644, 0,
       "lock file not used: others than its owner may open it (mode "
       "0644)"},
      {"readable by its group", 0640, 0,
       "lock file not used: others than its owner may open it "
       "(mode 0640)"},
      {"another user's", 0644, kOtherUser.uid, "lock file not used: it belongs to user 64102"},
      // The runs, root without capabilities, cannot even open it.
      {"another user's alone", 0600, kOtherUser.uid, "permission denied"},
      {"a folder", 0, 0, "not a regular file (a folder)"},
  };
  for (const auto& c : cases) {
    if (c.mode == 0) {
      ASSERT_EQ(::mkdir(box.lockPath().c_str(), 0700), 0);
    } else {
      writeFile(box.lockPath(), "", c.mode);
      ASSERT_EQ(::chown(box.lockPath().c_str(), c.owner, 0), 0);
    }
    const RunResult r = box.run(kAsTheService);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(),
              Lines{"error while locking the trigger state: open " + lock + ": " + c.problem})
        << c.what;
    EXPECT_TRUE(sink.frames(0, 0).empty()) << c.what;
    EXPECT_EQ(box.state(), dueState()) << c.what;
    if (c.mode == 0) {
      ::rmdir(box.lockPath().c_str());
    } else {
      ::unlink(box.lockPath().c_str());
    }
  }
  const RunResult r = box.run(kAsTheService);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace et::test
