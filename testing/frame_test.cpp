/*
 * Checks decodeFrame against bytes that the helpers build. A whole frame has every field compared,
 * and a table of byte strings with one fault each must never come out well-formed.
 */
#include "testing/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/base64.h"

namespace et::test {
namespace {

// `message` behind a four-byte big-endian length of `length` bytes.
std::string framed(const std::string& message, uint32_t length) {
  // Each shift takes one byte of the length, highest first: 0x01020304 gives the bytes 01, 02, 03,
  // 04.
  std::string out;
  for (const int shift : {24, 16, 8, 0})
    out += static_cast<char>((length >> shift) & 0xFF);
  return out + message;
}

// The length a correct frame carries is the message's own size.
std::string framed(const std::string& message) {
  return framed(message, static_cast<uint32_t>(message.size()));
}

std::string message(const std::string& body) {
  std::string base64;
  appendBase64(base64, body);
  // Builds a message with a fixed event and an empty user around the Base64 of `body`, so a case
  // can break the body alone.
  return R"({"event_id":"SCRIPT_BLOCKED","user":"","body":")" + base64 + R"("})";
}

const std::string kBody =
    R"({"target":"ADMIN","period_started":1700000001,"period_finished":1700000600})";

TEST(DecodeFrame, TakesTheFrameApart) {
  const Frame f = decodeFrame(framed(message(kBody)));
  EXPECT_TRUE(f.wellFormed);
  EXPECT_EQ(f.length, message(kBody).size());
  EXPECT_EQ(f.message, message(kBody));
  EXPECT_EQ(f.event, "SCRIPT_BLOCKED");
  EXPECT_EQ(f.user, "");
  // The body is compared after Base64 decoding, so it must equal kBody byte for byte.
  EXPECT_EQ(f.body, kBody);
  EXPECT_EQ(f.target, "ADMIN");
  EXPECT_EQ(f.periodStarted, 1700000001);
  EXPECT_EQ(f.periodFinished, 1700000600);

  // The length is read big-endian over all four bytes.
  EXPECT_EQ(decodeFrame(framed("", 0x01020304)).length, 0x01020304u);
}

// A test that counts well-formed frames must never count one of these.
TEST(DecodeFrame, FaultsAreNotWellFormed) {
  // Each case names its fault, which a failing expectation prints beside it.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no length", std::string("\0\0\0", 3)},
      {"a length past the end", framed(message(kBody), message(kBody).size() + 1)},
      {"bytes after the message", framed(message(kBody)) + "x"},
      {"two frames on one connection", framed(message(kBody)) + framed(message(kBody))},
      {"a message that is no JSON", framed("event_id")},
      {"no user", framed(R"({"event_id":"E","body":""})")},
      {"a body that is no Base64", framed(R"({"event_id":"E","user":"","body":"!"})")},
      {"a body that is no JSON", framed(message("target"))},
      {"a body without its window's end",
       framed(message(R"({"target":"ADMIN","period_started":1})"))},
      {"a window start as a string",
       framed(message(R"({"target":"ADMIN","period_started":"1","period_finished":2})"))},
  };
  // One expectation per case, so every faulty case is reported, not just the first.
  for (const auto& c : cases)
    EXPECT_FALSE(decodeFrame(c.bytes).wellFormed) << c.what;
}

}  // namespace
}  // namespace et::test
