/*
 * Tests the Base64 encoder against the RFC 4648 vectors and bytes above 0x7F, checks that it
 * appends to a string rather than replacing it, round-trips 300 lengths of bytes through the
 * decoder, and runs a table of texts that the decoder must accept or reject.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace et {
namespace {

// Encodes into an empty string, so each expectation sees only the encoded text.
std::string base64(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
}

TEST(Base64, WholeAlphabetAndHighBytes) {
  using namespace std::string_view_literals;
  EXPECT_EQ(base64("\x00"sv), "AA==");
  EXPECT_EQ(base64("\x00\x00\x00"sv), "AAAA");
  // 0xFB 0xFF splits into the sextets 62, 63 and 60 plus one pad, so both non-alphanumeric
  // characters of the alphabet appear.
  EXPECT_EQ(base64("\xfb\xff"sv), "+/8=");
  EXPECT_EQ(base64("\xff\xff\xff"sv), "////");
  // Every sextet value once, in order.
  EXPECT_EQ(base64("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf"sv),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

// The string starts non-empty to show that the encoder writes after what is there, not from the
// front.
TEST(Base64, AppendsToWhatIsThere) {
  std::string out = "\"";
  appendBase64(out, "foob");
  EXPECT_EQ(out, "\"Zm9vYg==");
}

TEST(Base64, DecodesWhatItEncodes) {
  std::string bytes;
  // Lengths 0 through 299 cover every remainder modulo 3 many times, and n * 37 + 11 cast to char
  // soon reaches bytes at or above 0x80.
  for (int n = 0; n < 300; ++n) {
    std::string text;
    appendBase64(text, bytes);
    // A byte is pushed only after the check, so round n encodes exactly n bytes, beginning with
    // the empty string.
    EXPECT_EQ(decodeBase64(text), bytes) << n;
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(DecodeBase64, Table) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"QURNSU4=", "ADMIN"},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"YWJj", "abc"},
      {"YW\nJj\r\n", "abc"},  // the line breaks of a block scalar
      {"+/+/", "\xFB\xFF\xBF"},
      {"QURNSU4", std::nullopt},  // unpadded
      {"aA=", std::nullopt},
      {"a===", std::nullopt},
      {"aGk=aGk=", std::nullopt},  // padding only at the end
      {"aGk ", std::nullopt},
      {"aG-k", std::nullopt},  // the URL-safe alphabet is not the standard one
      {"====", std::nullopt},
  };
  for (const auto& [text, decoded] : cases)
    EXPECT_EQ(decodeBase64(text), decoded) << text;
}

}  // namespace
}  // namespace et
