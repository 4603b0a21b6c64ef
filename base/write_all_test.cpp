#include "base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/clock.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

// The error number travels with the text, so that a caller can still decide by it.
void expectFailure(const Status& written, int errnum, const std::string& text) {
  ASSERT_FALSE(written) << text;
  EXPECT_EQ(written.error().errnum(), errnum) << text;
  EXPECT_EQ(written.error().text(), text);
}

TEST(WriteAll, FailuresCarryTheTextAndTheNumber) {
  const test::TempDir tmp;
  const std::string path = tmp.write("file", "");
  const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);  // a peer that has gone: EPIPE, and no SIGPIPE to end the test

  expectFailure(writeAll(readOnly, "x"), EBADF, "write: bad file descriptor");
  expectFailure(pwriteAll(pipeFds[1], "x", 0), ESPIPE, "write: illegal seek");
  const int64_t later = monotonicNs() + 10'000'000'000;
  expectFailure(sendAll(pair[0], "x", later), EPIPE, "write: broken pipe");
  expectFailure(sendAll(readOnly, "x", later), ENOTSOCK, "write: socket operation on non-socket");

  ::close(readOnly);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(pair[0]);
}

TEST(WriteAll, WhatFitsIsWrittenBeforeTheFailure) {
  const test::TempDir tmp;
  const std::string path = tmp.file("limited");
  for (const bool positioned : {false, true}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    Status written;
    {
      // The first write is cut short at the limit; the one for the rest fails.
      const test::FileSizeLimit limit(4);
      written = positioned ? pwriteAll(fd, "0123456789", 0) : writeAll(fd, "0123456789");
    }
    ::close(fd);
    expectFailure(written, EFBIG, "write: file too large");
    EXPECT_EQ(test::readFile(path), "0123") << positioned;
  }
}

// A peer that takes nothing: what fits in the buffers goes, and the wait for room ends at the
// deadline with the time-out, which carries ETIMEDOUT.
TEST(WriteAll, SendWaitsForRoomUntilTheDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  const std::string data(4 << 20, 'x');
  const int64_t deadline = monotonicNs() + 50'000'000;
  expectFailure(sendAll(pair[0], data, deadline), ETIMEDOUT, "i/o timeout");
  EXPECT_GE(monotonicNs(), deadline);
  char buffer[65536];
  size_t queued = 0;
  for (ssize_t n; (n = ::read(pair[1], buffer, sizeof buffer)) > 0;)
    queued += static_cast<size_t>(n);
  EXPECT_GT(queued, 0u);
  EXPECT_LT(queued, data.size());
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace et
