#include "store/state_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/lock_holder.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

constexpr int64_t kShortWaitNs = 50'000'000;

// A state folder of its own, and locks on it held by this process through descriptors of their
// own: flock(2) locks belong to an open file, so a second open of the same file cannot take a
// lock that the first holds, in one process as in two.
class StateLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(dir_.c_str(), 0750), 0); }
  void TearDown() override {
    for (const int fd : held_)
      ::close(fd);
  }

  StateLockPlace place(std::string_view proc = "/proc") const {
    return {.dir = dir_, .file = file_, .proc = proc};
  }

  // Holds an exclusive lock on `path` until the test ends.
  void hold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    held_.push_back(fd);
  }

  // Whether another open of `path` finds its lock taken.
  static bool taken(const std::string& path) {
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool busy = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
    ::close(other);
    return busy;
  }

  static void release(const Result<StateLock>& lock) {
    if (!lock) return;
    if (lock->folder >= 0) ::close(lock->folder);
    if (lock->file >= 0) ::close(lock->file);
  }

  const test::TempDir tmp_;
  const std::string dir_ = tmp_.file("state");
  const std::string file_ = dir_ + "/.last_trigger.yaml.lock";
  std::vector<int> held_;
};

TEST_F(StateLockTest, MakesTheLockFileForItsUserAloneAndHoldsItAndTheFolder) {
  const Result<StateLock> lock = lockState(place(), kShortWaitNs);
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  EXPECT_FALSE(lock->notTaken);
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(taken(file_));
  EXPECT_TRUE(taken(dir_));

  // A second run waits for the lock file, then gives up, naming it.
  const Result<StateLock> second = lockState(place(), kShortWaitNs);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(),
            "another run holds the lock on " + file_ + "; gave up after 0.05s");
  release(lock);
  const Result<StateLock> third = lockState(place(), kShortWaitNs);
  EXPECT_TRUE(third.has_value()) << third.error().text();
  release(third);
}

// The folder's lock, as runs of earlier releases took it: waited for while a process of the
// runs' own user holds it (here a child of this one), and while nobody can tell who does; not
// where only other users' processes do, whose locks cannot keep out a run of any release.
TEST_F(StateLockTest, WaitsForTheFolderOnlyWhileItsHolderMayBeARun) {
  const test::LockHolder holder(dir_);
  struct stat folder;
  ASSERT_EQ(::stat(dir_.c_str(), &folder), 0);
  const std::string ino = std::to_string(folder.st_ino);
  const std::string other = std::to_string(::geteuid() + 1000);
  const std::string fake = tmp_.file("proc");
  test::writeFile(fake + "/4242/status", "Name:\tflock\nUid:\t" + other + "\t" + other + "\t" +
                                             other + "\t" + other + "\nGid:\t0\t0\t0\t0\n");
  // Real ID another user's, effective ID the runs': a set-user-ID program started by a reader.
  test::writeFile(fake + "/4343/status",
                  "Uid:\t" + other + "\t" + std::to_string(::geteuid()) + "\t0\t0\n");
  const struct {
    const char* what;
    std::string proc;   // the table at <proc>/locks, and the holders' status
    std::string locks;  // nothing: no table at all
    bool waits;
  } cases[] = {
      {"held by a process of the runs' user", "/proc", "", true},
      {"held by another user", fake, "1: FLOCK  ADVISORY  WRITE 4242 fd:01:" + ino + " 0 EOF\n",
       false},
      {"held by a set-user-ID program of another user", fake,
       "1: FLOCK  ADVISORY  WRITE 4343 fd:01:" + ino + " 0 EOF\n", false},
      {"taken by a process that has ended or cannot be seen", fake,
       "1: FLOCK  ADVISORY  WRITE 0 fd:01:" + ino +
           " 0 EOF\n"
           "2: FLOCK  ADVISORY  WRITE 5151 fd:01:" +
           ino + " 0 EOF\n",
       false},
      {"no table of locks", fake, "", true},
      // What a table read in a container shows of a lock whose taker has ended.
      {"a table that names no holder of the folder", fake,
       "1: FLOCK  ADVISORY  WRITE 4242 fd:01:" + ino + "0 0 EOF\n", false},
  };
  for (const auto& c : cases) {
    ::unlink((fake + "/locks").c_str());
    if (!c.locks.empty()) test::writeFile(fake + "/locks", c.locks);
    const Result<StateLock> lock = lockState(place(c.proc), kShortWaitNs);
    if (c.waits) {
      ASSERT_FALSE(lock.has_value()) << c.what;
      EXPECT_EQ(lock.error().text(),
                "another run holds the lock on " + dir_ + "; gave up after 0.05s")
          << c.what;
      EXPECT_FALSE(taken(file_)) << c.what << ": the lock file was kept";
    } else {
      ASSERT_TRUE(lock.has_value()) << c.what << ": " << lock.error().text();
      EXPECT_TRUE(taken(file_)) << c.what;
      EXPECT_GE(lock->folder, 0) << c.what << ": the folder is held open for its flush";
    }
    release(lock);
  }
}

// A lock file that others than the runs' user could open, or that is not a file, is not used:
// the run ends before it reads the state.
TEST_F(StateLockTest, RefusesALockFileThatOthersCouldTake) {
  const std::string notUsed = "open " + file_ + ": lock file not used: ";
  for (const mode_t mode : {0644, 0640, 0606, 0604}) {
    test::writeFile(file_, "", mode);
    const Result<StateLock> lock = lockState(place(), kShortWaitNs);
    ASSERT_FALSE(lock.has_value()) << std::oct << mode;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(lock.error().text(),
              notUsed + "others than its owner may open it (mode " + expected + ")");
  }
  test::writeFile(file_, "", 0400);  // no group or other bit: its owner's alone
  const Result<StateLock> kept = lockState(place(), kShortWaitNs);
  EXPECT_TRUE(kept.has_value()) << kept.error().text();
  release(kept);

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file_.c_str(), 1000, 0), 0);
    const Result<StateLock> lock = lockState(place(), kShortWaitNs);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().text(), notUsed + "it belongs to user 1000");
  }

  ASSERT_EQ(::unlink(file_.c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", file_.c_str()), 0);
  Result<StateLock> lock = lockState(place(), kShortWaitNs);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text(), "open " + file_ + ": too many levels of symbolic links");

  ASSERT_EQ(::unlink(file_.c_str()), 0);
  ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0);
  lock = lockState(place(), kShortWaitNs);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text(), "open " + file_ + ": not a regular file (a folder)");
}

// A folder that cannot be opened leaves the error to the read of the state.
TEST_F(StateLockTest, AMissingFolderIsNotTaken) {
  ASSERT_EQ(::rmdir(dir_.c_str()), 0);
  const Result<StateLock> lock = lockState(place(), kShortWaitNs);
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  ASSERT_TRUE(lock->notTaken);
  EXPECT_EQ(lock->notTaken->text(), "open " + dir_ + ": no such file or directory");
  EXPECT_EQ(lock->folder, -1);
  EXPECT_EQ(lock->file, -1);
}

// A lock file removed and made anew while a run waits for it: the run takes the lock on the new
// one, which the next run takes too, not on the old one that no run finds any more.
TEST_F(StateLockTest, ALockFileReplacedDuringTheWaitIsTakenAgain) {
  test::writeFile(file_, "", 0600);
  hold(file_);
  Result<StateLock> lock = fail("not yet");
  std::thread waiting([&] { lock = lockState(place(), 5'000'000'000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  test::writeFile(file_, "", 0600);
  ::close(held_.back());
  held_.pop_back();
  waiting.join();
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  struct stat now, locked;
  ASSERT_EQ(::stat(file_.c_str(), &now), 0);
  ASSERT_EQ(::fstat(lock->file, &locked), 0);
  EXPECT_EQ(locked.st_ino, now.st_ino);
  EXPECT_TRUE(taken(file_));
  release(lock);
}

}  // namespace
}  // namespace et
