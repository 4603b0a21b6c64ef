#include "event-triggerer/unix_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/clock.h"
#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using test::acceptPending;
using test::lowestFreeFd;
using test::readToEnd;
using test::TempDir;

constexpr int64_t kLimitNs = 10'000'000'000;

class UnixStreamTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(UnixStreamTest, DialFailuresNameThePathAndCloseWhatTheyOpened) {
  const std::string missing = dir_.file("missing.sock");
  const std::string stale = dir_.file("stale.sock");  // bound once, nobody there now
  close(test::bindUnixSocket(stale, SOCK_STREAM, -1));
  const std::string unlistened = dir_.file("unlistened.sock");
  const int unlistenedFd = test::bindUnixSocket(unlistened, SOCK_STREAM, -1);
  const std::string plain = dir_.file("plain");
  close(open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  const std::string datagram = dir_.file("datagram.sock");
  const int datagramFd = test::bindUnixSocket(datagram, SOCK_DGRAM, -1);
  const std::string tooLong = dir_.file(std::string(120, 'x'));

  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {missing, "connect: no such file or directory"},       {stale, "connect: connection refused"},
      {unlistened, "connect: connection refused"},           {plain, "connect: connection refused"},
      {datagram, "connect: protocol wrong type for socket"}, {tooLong, "connect: invalid argument"},
  };
  for (const Case& c : cases) {
    const int freeBefore = lowestFreeFd();
    Result<UnixStream> stream = UnixStream::dial(c.path, monotonicNs() + kLimitNs);
    ASSERT_FALSE(stream) << c.path;
    EXPECT_EQ(stream.error().text(), "dial unix " + c.path + ": " + c.text);
    EXPECT_EQ(lowestFreeFd(), freeBefore) << c.path;
  }
  close(unlistenedFd);
  close(datagramFd);
}

TEST_F(UnixStreamTest, FullBacklogFailsAtOnce) {
  const std::string path = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 0);
  // With a backlog of 0 one connection may wait to be accepted; the next finds the queue full.
  Result<UnixStream> waiting = UnixStream::dial(path, monotonicNs() + kLimitNs);
  ASSERT_TRUE(waiting) << waiting.error().text();
  // Waiting for room would end in "i/o timeout" after the whole limit instead.
  Result<UnixStream> next = UnixStream::dial(path, monotonicNs() + kLimitNs);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(),
            "dial unix " + path + ": connect: resource temporarily unavailable");
  close(listener);
}

TEST_F(UnixStreamTest, SocketCreationFailure) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFreeFd());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Result<UnixStream> stream = UnixStream::dial("/nonexistent/event.sock", monotonicNs() + kLimitNs);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text(),
            "dial unix /nonexistent/event.sock: socket: too many open files");
}

TEST_F(UnixStreamTest, WriteToClosedPeerIsBrokenPipeNotASignal) {
  struct sigaction pipeAction;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipeAction), 0);
  ASSERT_EQ(pipeAction.sa_handler, SIG_DFL) << "the test must run with SIGPIPE's default action";

  const std::string path = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 4);
  Result<UnixStream> stream = UnixStream::dial(path, monotonicNs() + kLimitNs);
  ASSERT_TRUE(stream) << stream.error().text();
  close(acceptPending(listener));
  close(listener);

  Status written = stream->writeAll("frame", monotonicNs() + kLimitNs);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "write unix @->" + path + ": write: broken pipe");
}

TEST_F(UnixStreamTest, WriteErrorNamesTheFarEndAsTheSystemReportsIt) {
  // The service bound its socket under one name and we dial it under another.
  const std::string bound = dir_.file("service.sock");
  const std::string dialled = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(bound, SOCK_STREAM, 4);
  ASSERT_EQ(symlink(bound.c_str(), dialled.c_str()), 0);
  Result<UnixStream> stream = UnixStream::dial(dialled, monotonicNs() + kLimitNs);
  ASSERT_TRUE(stream) << stream.error().text();
  close(acceptPending(listener));

  Status written = stream->writeAll("frame", monotonicNs() + kLimitNs);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "write unix @->" + bound + ": write: broken pipe");
  close(listener);
}

TEST_F(UnixStreamTest, WritesEverythingPastAFullBuffer) {
  const std::string path = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 4);
  Result<UnixStream> stream = UnixStream::dial(path, monotonicNs() + kLimitNs);
  ASSERT_TRUE(stream) << stream.error().text();

  // Far more than the socket buffers, so the write must wait for the reader several times.
  std::string data(8 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread reader([&] {
    const int fd = acceptPending(listener);
    received = readToEnd(fd);
    close(fd);
  });
  Status written;
  {
    UnixStream connection = std::move(*stream);
    written = connection.writeAll(data, monotonicNs() + kLimitNs);
  }  // closed here, which ends the reader's stream
  reader.join();
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
  close(listener);
}

// A service that takes the connection and stops reading: the write waits for room only until
// the deadline, which counts from the start of the connect, and names the far end.
TEST_F(UnixStreamTest, WriteToAPeerThatStopsReadingTimesOut) {
  const std::string path = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 4);
  const std::string data(8 << 20, 'x');  // far more than the socket buffers
  const int64_t start = monotonicNs();
  Status sent = sendOverUnixStream(path, data, 200'000'000);
  const int64_t took = monotonicNs() - start;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "write unix @->" + path + ": i/o timeout");
  EXPECT_EQ(sent.error().errnum(), ETIMEDOUT);
  EXPECT_GE(took, 200'000'000);

  // A deadline that has passed by the time the buffer is full ends the write there.
  Result<UnixStream> stream = UnixStream::dial(path, monotonicNs() + kLimitNs);
  ASSERT_TRUE(stream) << stream.error().text();
  sent = stream->writeAll(data, monotonicNs() - 1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "write unix @->" + path + ": i/o timeout");
  close(listener);
}

TEST(AwaitConnect, TimesOutWhenTheSocketNeverBecomesWritable) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  // Fill the buffer so that the socket stays unwritable, as a connect that never completes.
  const std::string chunk(65536, 'x');
  while (send(pair[0], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }

  const std::string timedOut = "dial unix /run/event.sock: i/o timeout";
  Status waited = awaitConnect(pair[0], "/run/event.sock", monotonicNs() + 20'000'000);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), timedOut);
  Status late = awaitConnect(pair[0], "/run/event.sock", monotonicNs() - 1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), timedOut);

  // Once there is room again the wait ends with the connection's outcome.
  char buffer[65536];
  while (read(pair[1], buffer, sizeof buffer) > 0) {
  }
  EXPECT_TRUE(awaitConnect(pair[0], "/run/event.sock", monotonicNs() + kLimitNs));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace et
