/*
 * Tests readAt and readWhole on files in a temporary folder. readAt is checked by offset,
 * including reads cut short by the end of the file or starting past it, and it must leave the
 * descriptor's own position at 0 because it uses pread. A write-only descriptor makes the read
 * fail, carrying both the text and EBADF. readWhole must return the content only when the file
 * holds exactly the size it is given, and nothing when that size is over kReadWholeMax or the
 * descriptor is a folder.
 */
#include "base/read_at.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace et {
namespace {

TEST(ReadAt, ReadsByOffsetUpToTheEnd) {
  const test::TempDir tmp;
  const int fd = ::open(tmp.write("file", "hello world").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    size_t size;
    uint64_t offset;
    std::string got;
  } cases[] = {
      {5, 6, "world"},
      {10, 6, "world"},  // cut short by the end of the file
      {3, 11, ""},
      {3, 100, ""},
  };
  for (const Case& c : cases) {
    std::string out(c.size, '\0');
    // The buffer has room for `size` bytes, but only the first *got are compared. With size 10 at
    // offset 6 of the 11-byte "hello world", 5 bytes come back, "world".
    const Result<size_t> got = readAt(fd, out.data(), c.size, c.offset);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(out.substr(0, *got), c.got) << c.offset;
  }
  // The file's own position is left where it was.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
}

TEST(ReadAt, AFailedReadCarriesTheTextAndTheNumber) {
  const test::TempDir tmp;
  // Opened write-only, so the first pread fails with EBADF and readAt returns that error at once.
  const int fd = ::open(tmp.write("file", "x").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char out[1];
  const Result<size_t> got = readAt(fd, out, sizeof out, 0);
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read: bad file descriptor");
  EXPECT_EQ(got.error().errnum(), EBADF);
}

TEST(ReadWhole, ASmallFileInOneReadOrNothing) {
  const test::TempDir tmp;
  const std::string small = tmp.write("small", "hello world");
  const std::string large = tmp.write("large", std::string(kReadWholeMax + 1, 'x'));
  const int fd = ::open(small.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readWhole(fd, 11), "hello world");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  // A file that is not the size it was looked at is the caller's to read its own way.
  EXPECT_EQ(readWhole(fd, 10), std::nullopt);
  // For 12 the buffer is 13 bytes but the read gets only 11, which differs from 12, so nothing
  // comes back.
  EXPECT_EQ(readWhole(fd, 12), std::nullopt);
  ::close(fd);
  const int big = ::open(large.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(big, 0);
  // One byte over kReadWholeMax is refused before any read is made.
  EXPECT_EQ(readWhole(big, kReadWholeMax + 1), std::nullopt);
  ::close(big);
  const int folder = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(readWhole(folder, 0), std::nullopt);  // EISDIR
  ::close(folder);
  const int empty = ::open(tmp.write("empty", "").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  // Size 0 reads into a one-byte buffer, gets 0 bytes, and gives the empty string, not nothing.
  EXPECT_EQ(readWhole(empty, 0), "");
  ::close(empty);
}

}  // namespace
}  // namespace et
