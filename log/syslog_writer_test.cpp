#include "log/syslog_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "testing/pattern.h"
#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using test::Listener;
using test::matchAtStart;
using test::TempDir;

tm at(int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = 125;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

std::string line(int priority, const tm& local, std::string_view tag, pid_t pid,
                 std::string_view text) {
  fmt::memory_buffer out;
  appendSyslogLine(out, priority, local, tag, pid, text);
  return fmt::to_string(out);
}

TEST(SyslogLine, ExactBytes) {
  struct Case {
    tm local;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {at(3, 7, 9, 5, 3), "X", "<5>Mar  7 09:05:03 event-triggerer[812]: X\n"},
      {at(1, 31, 0, 0, 0), "X", "<5>Jan 31 00:00:00 event-triggerer[812]: X\n"},
      {at(12, 10, 23, 59, 59), "X", "<5>Dec 10 23:59:59 event-triggerer[812]: X\n"},
      {at(3, 7, 9, 5, 3), "", "<5>Mar  7 09:05:03 event-triggerer[812]: \n"},
      {at(3, 7, 9, 5, 3), "X\n", "<5>Mar  7 09:05:03 event-triggerer[812]: X\n"},
      {at(3, 7, 9, 5, 3), "a\nb", "<5>Mar  7 09:05:03 event-triggerer[812]: a\nb\n"},
      {at(3, 7, 9, 5, 3), "\n", "<5>Mar  7 09:05:03 event-triggerer[812]: \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(5, c.local, "event-triggerer", 812, c.text), c.want) << c.text;
  }
  EXPECT_EQ(line(13, at(3, 7, 9, 5, 3), "/", 1, "X"), "<13>Mar  7 09:05:03 /[1]: X\n");
}

// Records every connection attempt, then makes it for real.
std::vector<std::pair<int, std::string>> attempts;
int recordingDial(int type, std::string_view path) {
  attempts.emplace_back(type, std::string(path));
  return dialUnix(type, path);
}

class SyslogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { attempts.clear(); }

  Result<std::unique_ptr<SyslogWriter>> open() {
    return SyslogWriter::open(5, "event-triggerer", paths_, recordingDial);
  }

  // The line as the writer sends it now, less its timestamp, which the clock decides.
  static std::string untimed(std::string_view sent) {
    const std::optional<size_t> stamp =
        matchAtStart(sent, "<5>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
    return stamp ? "<5>TIME " + std::string(sent.substr(*stamp)) : std::string(sent);
  }
  static std::string expected(std::string_view text) {
    return fmt::format("<5>TIME event-triggerer[{}]: {}\n", ::getpid(), text);
  }

  TempDir dir_;
  const std::string a_ = dir_.file("log"), b_ = dir_.file("syslog"), c_ = dir_.file("run-log");
  const std::array<std::string_view, 3> paths_ = {a_, b_, c_};
};

TEST_F(SyslogWriterTest, EveryPathAsDatagramBeforeAnyAsStream) {
  // Files that are no sockets refuse either kind of connection.
  for (const std::string& path : {a_, b_, c_})
    dir_.write(path.substr(path.rfind('/') + 1), "");
  auto writer = open();
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().text(), "Unix syslog delivery error");
  const std::vector<std::pair<int, std::string>> want = {
      {SOCK_DGRAM, a_},  {SOCK_DGRAM, b_},  {SOCK_DGRAM, c_},
      {SOCK_STREAM, a_}, {SOCK_STREAM, b_}, {SOCK_STREAM, c_},
  };
  EXPECT_EQ(attempts, want);
}

// Nothing at the path, or a file where the path needs a folder: no kind of socket can connect
// there, so the stream round leaves it out, and a stream listener on a later path is still found
// where the whole order finds it.
TEST_F(SyslogWriterTest, PathThatLeadsNowhereIsNotDialledAgainAsAStream) {
  const std::string file = dir_.write("file", "");
  const std::string below = file + "/log";
  const std::array<std::string_view, 4> paths = {a_, below, file, c_};
  {
    auto writer = SyslogWriter::open(5, "event-triggerer", paths, recordingDial);
    ASSERT_FALSE(writer);
    const std::vector<std::pair<int, std::string>> want = {{SOCK_DGRAM, a_},
                                                           {SOCK_DGRAM, below},
                                                           {SOCK_DGRAM, file},
                                                           {SOCK_DGRAM, c_},
                                                           {SOCK_STREAM, file}};
    EXPECT_EQ(attempts, want);
  }
  attempts.clear();
  Listener stream(SOCK_STREAM, c_);
  auto writer = SyslogWriter::open(5, "event-triggerer", paths, recordingDial);
  ASSERT_TRUE(writer) << writer.error().text();
  const std::vector<std::pair<int, std::string>> want = {{SOCK_DGRAM, a_},    {SOCK_DGRAM, below},
                                                         {SOCK_DGRAM, file},  {SOCK_DGRAM, c_},
                                                         {SOCK_STREAM, file}, {SOCK_STREAM, c_}};
  EXPECT_EQ(attempts, want);
  ASSERT_TRUE((*writer)->write("one"));
  EXPECT_EQ(untimed(stream.streamBytes()), expected("one"));
}

TEST_F(SyslogWriterTest, DatagramOnALaterPathWinsOverStreamOnTheFirst) {
  Listener stream(SOCK_STREAM, a_);
  Listener datagram(SOCK_DGRAM, b_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE((*writer)->write("one"));
  ASSERT_TRUE((*writer)->write("two\n"));

  const std::vector<std::string> got = datagram.datagrams();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(untimed(got[0]), expected("one"));
  EXPECT_EQ(untimed(got[1]), expected("two"));
  EXPECT_EQ(stream.accept(), 0);
}

TEST_F(SyslogWriterTest, StreamOnlyPathIsUsedAfterTheDatagramAttemptsFail) {
  Listener stream(SOCK_STREAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  EXPECT_EQ(attempts.size(), 4u);
  ASSERT_TRUE((*writer)->write("one"));
  ASSERT_TRUE((*writer)->write("two\n"));
  ASSERT_TRUE((*writer)->write(""));

  const std::string got = stream.streamBytes();
  const size_t first = got.find('\n') + 1, second = got.find('\n', first) + 1;
  EXPECT_EQ(untimed(got.substr(0, first)), expected("one"));
  EXPECT_EQ(untimed(got.substr(first, second - first)), expected("two"));
  EXPECT_EQ(untimed(got.substr(second)), expected(""));
}

TEST_F(SyslogWriterTest, LoggerRestartedBetweenLinesGetsTheLineOnce) {
  auto first = std::make_unique<Listener>(SOCK_DGRAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE((*writer)->write("before"));
  EXPECT_EQ(first->datagrams().size(), 1u);

  first.reset();
  Listener second(SOCK_DGRAM, a_);
  ASSERT_TRUE((*writer)->write("after"));
  const std::vector<std::string> got = second.datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(untimed(got[0]), expected("after"));
}

// A stream peer that hung up must give a failed send, not SIGPIPE, and the line then arrives
// once over a new connection.
TEST_F(SyslogWriterTest, StreamPeerThatHungUpLeadsToAReconnect) {
  Listener stream(SOCK_STREAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE((*writer)->write("before"));
  EXPECT_EQ(untimed(stream.streamBytes()), expected("before"));
  stream.dropConnections();

  ASSERT_TRUE((*writer)->write("after"));
  EXPECT_EQ(untimed(stream.streamBytes()), expected("after"));
}

TEST_F(SyslogWriterTest, LoggerGoneForGoodCostsEachLineOneSearch) {
  auto listener = std::make_unique<Listener>(SOCK_DGRAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  listener.reset();
  attempts.clear();

  // Each search dials every path once: none leads anywhere now.
  EXPECT_FALSE((*writer)->write("lost"));
  EXPECT_EQ(attempts.size(), 3u);
  EXPECT_FALSE((*writer)->write("lost too"));
  EXPECT_EQ(attempts.size(), 6u);

  // Unconnected, the next line searches afresh and so finds a logger that came back.
  Listener back(SOCK_DGRAM, c_);
  ASSERT_TRUE((*writer)->write("found"));
  const std::vector<std::string> got = back.datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(untimed(got[0]), expected("found"));
}

TEST_F(SyslogWriterTest, LineTooLongForADatagramIsLostNotCut) {
  Listener datagram(SOCK_DGRAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  int sendBuffer = 0;
  socklen_t size = sizeof(sendBuffer);
  const int probe = dialUnix(SOCK_DGRAM, a_);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size), 0);
  ::close(probe);

  EXPECT_FALSE((*writer)->write(std::string(static_cast<size_t>(sendBuffer) * 2, 'x')));
  ASSERT_TRUE((*writer)->write("short"));
  const std::vector<std::string> got = datagram.datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(untimed(got[0]), expected("short"));
}

// A logger that has stopped reading (its queue full): the writer waits for room out of its
// budget alone, and once that is spent a line that cannot go at once is lost, and so is every
// line after it, with no search and no wait. A writer that waited for each line, or for ever,
// would take minutes here.
TEST_F(SyslogWriterTest, StalledLoggerCostsNoMoreThanTheWaitBudget) {
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    Listener stalled(type, a_);
    auto writer =
        SyslogWriter::open(5, "event-triggerer", paths_, recordingDial, realClock, 100'000'000);
    ASSERT_TRUE(writer) << writer.error().text();
    const std::string text(1000, 'x');
    int sent = 0;
    const int64_t start = monotonicNs();
    for (int i = 0; i < 2000; ++i)
      sent += (*writer)->write(text).has_value() ? 1 : 0;
    EXPECT_LT(monotonicNs() - start, 10 * kNsPerSec) << type;
    EXPECT_GT(sent, 0) << type;
    EXPECT_LT(sent, 2000) << type;
    attempts.clear();
    EXPECT_FALSE((*writer)->write("lost at once")) << type;
    EXPECT_TRUE(attempts.empty()) << type;
  }
}

// The process id is that of the moment, also in the child of a fork made after earlier lines.
TEST_F(SyslogWriterTest, ChildOfAForkSendsItsOwnProcessId) {
  Listener datagram(SOCK_DGRAM, a_);
  auto writer = open();
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE((*writer)->write("parent"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)(*writer)->write("child");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::vector<std::string> got = datagram.datagrams();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(untimed(got[0]), expected("parent"));
  EXPECT_EQ(untimed(got[1]), fmt::format("<5>TIME event-triggerer[{}]: child\n", child));
}

TEST(DialUnix, ConnectsCloseOnExecAndFailsOnMissingOrLongPaths) {
  TempDir dir;
  Listener datagram(SOCK_DGRAM, dir.file("log"));
  const int fd = dialUnix(SOCK_DGRAM, dir.file("log"));
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);

  // A stream logger whose queue of pending connections is full refuses at once.
  const int full = test::bindUnixSocket(dir.file("full"), SOCK_STREAM, 0);
  const int waiting = dialUnix(SOCK_STREAM, dir.file("full"));
  ASSERT_GE(waiting, 0);
  EXPECT_EQ(dialUnix(SOCK_STREAM, dir.file("full")), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(waiting);
  ::close(full);

  EXPECT_EQ(dialUnix(SOCK_DGRAM, dir.file("missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dialUnix(SOCK_STREAM, dir.file("log")), -1);
  EXPECT_EQ(dialUnix(SOCK_DGRAM, std::string(200, 'a')), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
}  // namespace et
