/*
 * Tests three things: that encodeEventMessage builds the JSON envelope around a Base64 body, that
 * checkEventSize accepts exactly the sizes a four-byte length can hold, and that triggerEvent
 * opens one connection per call carrying one length-prefixed frame and then the end of the stream.
 * The socket tests bind a listener in a temporary directory and accept only after the sends have
 * returned. The exception is the long-message test, whose reader thread has to drain the frame
 * while it is being written.
 */
#include "event-triggerer/trigger_event.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "base/base64.h"
#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using namespace std::string_view_literals;
using test::acceptPending;
using test::readToEnd;
using test::TempDir;

// The expected message for SCRIPT_BLOCKED and ADMIN over the window 1 to 600; the frame test
// reuses it.
constexpr std::string_view kExampleMessage =
    R"({"event_id":"SCRIPT_BLOCKED","user":"","body":")"
    R"(eyJwZXJpb2RfZmluaXNoZWQiOjYwMCwicGVyaW9kX3N0YXJ0ZWQiOjEsInRhcmdldCI6IkFETUlOIn0="})";

TEST(EncodeEventMessage, Example) {
  const std::string message = encodeEventMessage("SCRIPT_BLOCKED", "ADMIN", 1, 600);
  EXPECT_EQ(message, kExampleMessage);
  // 129 fits the lowest length byte alone, which shows as 0x81 in the frame test.
  EXPECT_EQ(message.size(), 129u);
}

TEST(EncodeEventMessage, BodyMembersAndNames) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string_view event, target;
    int64_t start, end;
    std::string_view eventJson;  // the event as it stands in the message
    std::string_view body;       // the body before Base64
  } cases[] = {
      {"SCRIPT_BLOCKED", "ADMIN", 1, 600, "SCRIPT_BLOCKED",
       R"({"period_finished":600,"period_started":1,"target":"ADMIN"})"},
      {"REALTIME_MALWARE_FOUND", "SCRIPT", -600, 0, "REALTIME_MALWARE_FOUND",
       R"({"period_finished":0,"period_started":-600,"target":"SCRIPT"})"},
      {"E", "T", kMin, kMax, "E",
       R"({"period_finished":9223372036854775807,"period_started":-9223372036854775808,"target":"T"})"},
      {"", "", 0, 0, "", R"({"period_finished":0,"period_started":0,"target":""})"},
      {"A<B&C", "x>y\"z", 5, 4, R"(A\u003cB\u0026C)",
       R"({"period_finished":4,"period_started":5,"target":"x\u003ey\"z"})"},
      {"BAD\xff", "T\xc0\x80\n", 1, 2, R"(BAD\ufffd)",
       R"({"period_finished":2,"period_started":1,"target":"T\ufffd\ufffd\n"})"},
  };
  for (const Case& c : cases) {
    std::string expected = R"({"event_id":")";
    expected.append(c.eventJson).append(R"(","user":"","body":")");
    appendBase64(expected, c.body);
    expected.append(R"("})");
    // Streaming the body names the failing case.
    EXPECT_EQ(encodeEventMessage(c.event, c.target, c.start, c.end), expected) << c.body;
  }
}

// The boundary is exactly 2^32 - 1, the largest length the four-byte prefix can carry.
TEST(CheckEventSize, FitsInFourBytes) {
  EXPECT_TRUE(checkEventSize(0));
  EXPECT_TRUE(checkEventSize(4294967295u));
  Status over = checkEventSize(4294967296u);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "event size 4294967296 exceeds uint32 max");
  EXPECT_EQ(checkEventSize(std::numeric_limits<uint64_t>::max()).error().text(),
            "event size 18446744073709551615 exceeds uint32 max");
}

class TriggerEventTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(TriggerEventTest, OneConnectionPerEventCarryingOneFrame) {
  const std::string path = dir_.file("event.sock");
  // A backlog of 8 lets both connections queue unaccepted while the two calls return.
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 8);
  // Neither call waits for the service to accept or read: the frames sit in the socket buffer.
  ASSERT_TRUE(triggerEvent(path, "SCRIPT_BLOCKED", "ADMIN", 1, 600));
  ASSERT_TRUE(triggerEvent(path, "REALTIME_MALWARE_FOUND", "SCRIPT", 601, 1200));

  // Each connection holds the frame and then the end of the stream.
  const int first = acceptPending(listener);
  ASSERT_GE(first, 0);
  const std::string frame = readToEnd(first);
  // Four length bytes plus the 129-byte message.
  EXPECT_EQ(frame.size(), 133u);
  // The first four bytes are 129 in big-endian. The next four are the start of the message.
  EXPECT_EQ(frame.substr(0, 8), "\x00\x00\x00\x81\x7b\x22\x65\x76"sv);
  EXPECT_EQ(frame.substr(4), kExampleMessage);

  const int second = acceptPending(listener);
  ASSERT_GE(second, 0);
  const std::string message = encodeEventMessage("REALTIME_MALWARE_FOUND", "SCRIPT", 601, 1200);
  // Under 256, the length is three zero bytes and then the size as one byte.
  ASSERT_LT(message.size(), 256u);
  EXPECT_EQ(readToEnd(second),
            std::string("\x00\x00\x00"sv) + static_cast<char>(message.size()) + message);

  // -1 here means no third connection is queued.
  EXPECT_EQ(acceptPending(listener), -1) << "no further connection";
  close(first);
  close(second);
  close(listener);
}

TEST_F(TriggerEventTest, LongMessageLengthIsBigEndian) {
  const std::string path = dir_.file("event.sock");
  const int listener = test::bindUnixSocket(path, SOCK_STREAM, 1);
  // A message above 2^16 bytes needs three of the length bytes, and more than the socket may
  // buffer, so the service reads while the frame is written.
  const std::string target(200000, 'T');
  std::string frame;
  // readToEnd returns only when triggerEvent closes its end after the write.
  std::thread service([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    frame = readToEnd(fd);
    close(fd);
  });
  Status sent = triggerEvent(path, "E", target, 1, 2);
  // Joined before any assertion, so the thread never outlives `frame` or the listener.
  service.join();
  ASSERT_TRUE(sent) << sent.error().text();
  const std::string message = encodeEventMessage("E", target, 1, 2);
  const size_t n = message.size();
  const std::string prefix = {0, static_cast<char>(n >> 16), static_cast<char>(n >> 8 & 0xFF),
                              static_cast<char>(n & 0xFF)};
  EXPECT_EQ(frame.substr(0, 4), prefix);
  // Compared with == so that a failure does not print both strings of hundreds of kilobytes.
  EXPECT_TRUE(frame.substr(4) == message);
  close(listener);
}

// Nothing is bound at the path, so the failure is the dial's own text.
TEST_F(TriggerEventTest, MissingSocket) {
  const std::string path = dir_.file("event.sock");
  Status sent = triggerEvent(path, "SCRIPT_BLOCKED", "ADMIN", 1, 600);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "dial unix " + path + ": connect: no such file or directory");
}

}  // namespace
}  // namespace et
