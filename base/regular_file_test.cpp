/*
 * Tests that openRegularFile and openLookedAtFile refuse a FIFO, a socket and a character device
 * by name, whether the refusal comes from the look before the open or from the fstat after it. It
 * also checks that a new file is created, a folder opens, and the error texts for a missing path
 * and for a symbolic link opened with O_NOFOLLOW. The last test runs openClosedStandardDescriptors
 * in forked children, each with a different set of 0, 1 and 2 closed.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/standard_descriptors.h"
#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

TEST(OpenRegularFile, RefusesAtOnceWhatIsNotAFile) {
  const test::TempDir tmp;
  const std::string fifo = tmp.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket = tmp.file("socket");
  // Binding a Unix socket leaves a socket file at the path; the listening descriptor is closed
  // only after all cases.
  const int listening = test::bindUnixSocket(socket, SOCK_STREAM, 1);
  struct Case {
    std::string path;
    int flags;
    const char* kind;
  } cases[] = {
      {fifo, O_RDONLY, "a FIFO"},  // would wait for a writer
      {fifo, O_RDWR, "a FIFO"},
      {socket, O_RDONLY | O_CREAT, "a socket"},
      {"/dev/zero", O_RDONLY, "a character device"},  // would read for ever
  };
  // A caller's look is taken as the look before the open; a look that is stale (a regular file
  // was there) leaves the check of the open descriptor, which a socket never reaches.
  struct stat regular;
  ASSERT_EQ(::stat(tmp.write("regular", "").c_str(), &regular), 0);
  for (const Case& c : cases) {
    const std::string refused = "open " + c.path + ": not a regular file (" + c.kind + ")";
    // For the socket case the look refuses it before any open, so O_CREAT never acts on it.
    Result<int> fd = openRegularFile(c.path, c.flags, 0600);
    ASSERT_FALSE(fd.has_value()) << c.path;
    EXPECT_EQ(fd.error().text(), refused);
    struct stat looked;
    ASSERT_EQ(::stat(c.path.c_str(), &looked), 0);
    fd = openLookedAtFile(c.path, looked, c.flags, 0600);
    ASSERT_FALSE(fd.has_value()) << c.path;
    EXPECT_EQ(fd.error().text(), refused);
    if (c.path == socket) continue;
    // The stale look passes the first check, so the refusal comes from fstat of the opened
    // descriptor. The FIFO open does not wait because openAfterLook adds O_NONBLOCK.
    fd = openLookedAtFile(c.path, regular, c.flags, 0600);
    ASSERT_FALSE(fd.has_value()) << c.path;
    EXPECT_EQ(fd.error().text(), refused);
  }
  ::close(listening);
}

TEST(OpenRegularFile, FilesAndFolders) {
  const test::TempDir tmp;
  const std::string made = tmp.file("new");
  // The look before the open fails on the missing file, which only skips the first check; O_CREAT
  // then makes the file with mode 0600.
  Result<int> fd = openRegularFile(made, O_RDONLY | O_CREAT, 0600);
  ASSERT_TRUE(fd.has_value()) << fd.error().text();
  ::close(*fd);
  EXPECT_TRUE(test::exists(made));
  // A folder opens: reading it then fails as reading a folder does.
  fd = openRegularFile(tmp.path(), O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  ::close(*fd);
  fd = openRegularFile(tmp.file("missing"), O_RDONLY);
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().text(), "open " + tmp.file("missing") + ": no such file or directory");
  ASSERT_EQ(::symlink(made.c_str(), tmp.file("link").c_str()), 0);
  // With O_NOFOLLOW the look is lstat, which sees a link rather than a device, so the failure is
  // open's own ELOOP.
  fd = openRegularFile(tmp.file("link"), O_RDONLY | O_NOFOLLOW);
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().text(), "open " + tmp.file("link") + ": too many levels of symbolic links");
}

TEST(OpenClosedStandardDescriptors, ClosedOnesGoToTheNullDevice) {
  // Each set runs in a forked child, so closing 0, 1 or 2 leaves the test process's own
  // descriptors untouched.
  for (const std::vector<int>& closed :
       {std::vector<int>{0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1}, {0, 1, 2}, {}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct stat null;
      // The exit codes tell the failures apart: 10 when /dev/null cannot be looked at, 20+fd when
      // fstat fails, 30+fd for a wrong device or access mode, 40+fd when close-on-exec is set, and
      // 50 when the next open is not above 2.
      if (::stat("/dev/null", &null) != 0) ::_exit(10);
      for (int fd : closed)
        ::close(fd);
      openClosedStandardDescriptors();
      for (int fd : closed) {
        struct stat st;
        if (::fstat(fd, &st) != 0) ::_exit(20 + fd);
        if (st.st_rdev != null.st_rdev || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
          ::_exit(30 + fd);
        }
        // The check fails when FD_CLOEXEC is set, so these descriptors stay open across exec.
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) ::_exit(40 + fd);
      }
      // The next descriptor opened takes a number above them.
      ::_exit(::open("/dev/null", O_RDONLY) > 2 ? 0 : 50);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << closed.size();
  }
}

}  // namespace
}  // namespace et
