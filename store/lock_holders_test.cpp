#include "store/lock_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/lock_holder.h"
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

// Locks in the system's own table: a holder runs as this process's user, and this process
// itself, which asks because it could not take the lock, holds none.
TEST(FlockHoldersOf, TheHoldersInTheSystemsTable) {
  const test::TempDir tmp;
  const std::string file = tmp.write("locked", "");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const uid_t me = ::geteuid();
  EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, me, ::getpid()), LockHolders::OtherUsers);
  {
    const test::LockHolder other(file);
    EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, me, ::getpid()), LockHolders::OwnUser);
    EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, me + 1, ::getpid()), LockHolders::OtherUsers);
    EXPECT_EQ(flockHoldersOf("/proc", st.st_ino, me, other.pid()), LockHolders::OtherUsers);
    EXPECT_EQ(flockHoldersOf(tmp.file("no-proc"), st.st_ino, me, ::getpid()), LockHolders::Unknown);
  }
}

}  // namespace
}  // namespace et
