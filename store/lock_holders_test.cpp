#include "store/lock_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace et {
namespace {

TEST(FlockHolders, TheHoldersOfFlockLocksOnTheInodeAlone) {
  const std::string table =
      "1: POSIX  ADVISORY  WRITE 10 08:02:131 0 EOF\n"  // a lock of fcntl(2)
      "2: FLOCK  ADVISORY  WRITE 11 08:02:131 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 12 08:02:131 0 EOF\n"  // waits for it, holds nothing
      "4: FLOCK  ADVISORY  READ  13 fd:00:131 0 EOF\n"     // the same number on another device
      "5: FLOCK  ADVISORY  WRITE 14 08:02:1310 0 EOF\n"
      "6: FLOCK  ADVISORY  WRITE 0 08:02:131 0 EOF\n"  // its holder has ended
      "7: OFDLCK ADVISORY  READ  -1 08:02:131 0 EOF\n"
      "8: LEASE  ACTIVE    READ  15 08:02:131 0 EOF\n"
      "9: FLOCK  ADVISORY\n"  // cut short
      "10: FLOCK  ADVISORY  WRITE 16 08:02:131 0 EOF";
  EXPECT_EQ(flockHolders(table, 131), (std::vector<pid_t>{11, 13, 0, 16}));
  EXPECT_TRUE(flockHolders(table, 1).empty());
  EXPECT_TRUE(flockHolders("", 131).empty());
}

// This process's own lock, in the system's own table: its holder runs as this user.
TEST(FlockHoldersOf, ThisProcessRunsAsItsOwnUser) {
  const test::TempDir tmp;
  const std::string file = tmp.write("locked", "");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, ::geteuid()), LockHolders::Unknown);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, ::geteuid()), LockHolders::OwnUser);
  EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, ::geteuid() + 1), LockHolders::OtherUsers);
  EXPECT_EQ(flockHoldersOf(tmp.file("no-proc"), st.st_ino, ::geteuid()), LockHolders::Unknown);
  ::close(fd);
}

}  // namespace
}  // namespace et
