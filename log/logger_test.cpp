/*
 * Tests the process logger through its Logger class, with a pipe standing for standard error and a
 * clock fixed at one local moment. The cases cover the system-log tag taken from a program path,
 * the dated header on standard-error lines, and a failed connect that leaves output where it was.
 * They also check that once connected, lines go to a datagram listener without the header and
 * never return to standard error. The death tests check that fatal exits with status 1 and runs no
 * exit handlers, both before and after a connection.
 */
#include "log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace et::logger {
namespace {

using test::Listener;
using test::TempDir;

// Trailing slashes are dropped ("a/" gives "a"), a path of slashes alone gives "/", the empty path
// gives ".", and spaces are kept.
TEST(TagFromPath, BaseNameOfTheProgramPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/usr/sbin/event-triggerer", "event-triggerer"},
      {"./event-triggerer", "event-triggerer"},
      {"bin/event-triggerer//", "event-triggerer"},
      {"event-triggerer", "event-triggerer"},
      {"///", "/"},
      {"/", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"/a b/c d", "c d"},
  };
  for (const auto& [path, tag] : cases)
    EXPECT_EQ(tagFromPath(path), tag) << path;
}

// 7 March 2025, 09:05:03 local time, whatever the zone.
ClockTime fixedClock() {
  // tm_year counts from 1900 and tm_mon from zero, so 125 and 2 are 2025 and March.
  tm local{};
  local.tm_year = 125;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  // -1 lets mktime settle daylight saving itself, so the header reads 09:05:03 in any zone.
  local.tm_isdst = -1;
  // With a fraction just below a whole second the header still shows :03, so the fraction is
  // dropped, not rounded.
  return ClockTime{::mktime(&local), 999'999'999};
}

// A pipe standing for standard error.
class ErrorPipe {
 public:
  // Non-blocking, so read() below stops once the pipe is drained instead of waiting for more.
  ErrorPipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~ErrorPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string read() {
    std::string got;
    char buffer[4096];
    // The loop ends on 0 or on -1 (EAGAIN on the empty non-blocking pipe), so an unwritten pipe
    // reads as "".
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof(buffer))) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Logger, StandardErrorLinesCarryTheLocalDateAndTime) {
  // Only the start of a text gets the header: an embedded line feed is not headed again, and an
  // empty text still gives header and line feed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"X", "2025/03/07 09:05:03 X\n"},
      {"", "2025/03/07 09:05:03 \n"},
      {"ends in a line feed\n", "2025/03/07 09:05:03 ends in a line feed\n"},
      {"two\nlines", "2025/03/07 09:05:03 two\nlines\n"},
  };
  for (const auto& [text, want] : cases) {
    ErrorPipe error;
    // A fresh pipe and logger per case keep one case's output out of the next.
    Logger logger(error.fd(), fixedClock);
    logger.print(text);
    EXPECT_EQ(error.read(), want) << text;
  }
}

TEST(Logger, NoSystemLoggerLeavesItOnStandardErrorSilently) {
  TempDir dir;
  const std::string missing = dir.file("log");
  const std::array<std::string_view, 1> paths = {missing};
  ErrorPipe error;
  Logger logger(error.fd(), fixedClock);
  // Nothing listens at this path, so the connection fails and, as the next check shows, says
  // nothing.
  logger.connect("event-triggerer", paths);
  EXPECT_EQ(error.read(), "");
  logger.print("still here");
  EXPECT_EQ(error.read(), "2025/03/07 09:05:03 still here\n");
}

TEST(Logger, ConnectedLinesGoToTheSystemLoggerWithoutHeaderAndNeverToStandardError) {
  TempDir dir;
  const std::string path = dir.file("log");
  const std::array<std::string_view, 1> paths = {path};
  // Held by pointer so that the listener can be taken away midway through the test.
  auto listener = std::make_unique<Listener>(SOCK_DGRAM, path);
  ErrorPipe error;
  Logger logger(error.fd(), fixedClock);
  logger.connect("event-triggerer", paths);
  logger.print("X");
  logger.print("Y\n");

  const std::vector<std::string> got = listener->datagrams();
  ASSERT_EQ(got.size(), 2u);
  const std::string tail = fmt::format(" event-triggerer[{}]: ", ::getpid());
  // The process logger sends with priority 5.
  EXPECT_EQ(got[0].substr(0, 3), "<5>");
  // 3 + 15 skips "<5>" and the 15-character "Mmm dd hh:mm:ss" stamp, leaving " tag[pid]: text" and
  // one line feed.
  EXPECT_EQ(got[0].substr(3 + 15), tail + "X\n");
  EXPECT_EQ(got[1].substr(3 + 15), tail + "Y\n");

  // With the listener gone the line is lost; it does not fall back to standard error.
  listener.reset();
  logger.print("lost");
  EXPECT_EQ(error.read(), "");
}

// Counts exit handlers that ran; fatal must run none.
void sayExitHandlerRan() {
  (void)!::write(STDERR_FILENO, "exit handler ran\n", 17);
}

// The expected output is anchored at both ends, so a line from the atexit handler would fail the
// match.
TEST(LoggerDeathTest, FatalWritesTheLineThenExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        ::atexit(sayExitHandlerRan);
        Logger logger(STDERR_FILENO, fixedClock);
        logger.fatal("error while testing: boom");
      },
      ::testing::ExitedWithCode(1), "^2025/03/07 09:05:03 error while testing: boom\n$");
}

TEST(LoggerDeathTest, FatalReachesTheSystemLoggerOrExitsOneWithoutIt) {
  TempDir dir;
  const std::string path = dir.file("log");
  const std::array<std::string_view, 1> paths = {path};
  // The listener lives in the parent, so the datagram sent by the dying child can still be read
  // after the exit.
  Listener listener(SOCK_DGRAM, path);
  EXPECT_EXIT(
      {
        Logger logger(STDERR_FILENO, fixedClock);
        logger.connect("event-triggerer", paths);
        logger.fatal("error while testing: boom");
      },
      ::testing::ExitedWithCode(1), "^$");
  // Exactly one datagram: fatal's line, sent once.
  const std::vector<std::string> got = listener.datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("]: error while testing: boom\n")) << got[0];

  // After the socket's path is unlinked, the exit is still status 1 and standard error stays
  // empty.
  EXPECT_EXIT(
      {
        Logger logger(STDERR_FILENO, fixedClock);
        logger.connect("event-triggerer", paths);
        ::unlink(path.c_str());
        logger.fatal("error while testing: lost");
      },
      ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace et::logger
