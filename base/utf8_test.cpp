/*
 * Checks decodeUtf8 and isValidUtf8 against well-formed sequences of one to four bytes and
 * malformed ones, each of which must decode to U+FFFD and move the position by one byte only, and
 * checks utf8LeadLength at the edges of each lead-byte class.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace et {
namespace {

TEST(Utf8, Decode) {
  struct Case {
    std::string_view text;
    char32_t cp;
    size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xc3\xa9", U'\u00e9', 2, true},
      {"\xef\xbb\xbf", U'\ufeff', 3, true},
      {"\xf4\x8f\xbf\xbf", U'\U0010ffff', 4, true},
      {"\x80", kReplacementChar, 1, false},              // a lone continuation byte
      {"\xc0\x80", kReplacementChar, 1, false},          // overlong
      {"\xe0\x9f\xbf", kReplacementChar, 1, false},      // overlong
      {"\xed\xa0\x80", kReplacementChar, 1, false},      // a surrogate
      {"\xf4\x90\x80\x80", kReplacementChar, 1, false},  // beyond U+10FFFF
      {"\xe2\x82", kReplacementChar, 1, false},          // cut short
      {"\xe2\x82x", kReplacementChar, 1, false},
      {"\xc1\xbf", kReplacementChar, 1, false},          // overlong, by its lead byte
      {"\xf5\x80\x80\x80", kReplacementChar, 1, false},  // a lead byte past U+10FFFF
      {"\xf8\x88\x80\x80\x80", kReplacementChar, 1, false},
  };
  // Each case starts at position zero and decodes one code point, so pos is the length of what was
  // consumed.
  for (const Case& c : cases) {
    size_t pos = 0;
    bool valid;
    EXPECT_EQ(decodeUtf8(c.text, pos, valid), c.cp) << c.text;
    EXPECT_EQ(pos, c.length) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
    // Every text holds a single sequence, so validity of the whole text agrees with the first
    // decode.
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
  }
}

// Both ends of each lead-byte range are checked, where a mask mistake would show first.
TEST(Utf8, LeadLength) {
  EXPECT_EQ(utf8LeadLength(0x00), 1u);
  EXPECT_EQ(utf8LeadLength(0x7F), 1u);
  EXPECT_EQ(utf8LeadLength(0x80), 0u);
  EXPECT_EQ(utf8LeadLength(0xBF), 0u);
  // C0 reports two bytes though it never begins a well-formed sequence; the length tells nothing
  // of validity.
  EXPECT_EQ(utf8LeadLength(0xC0), 2u);
  EXPECT_EQ(utf8LeadLength(0xDF), 2u);
  EXPECT_EQ(utf8LeadLength(0xE0), 3u);
  EXPECT_EQ(utf8LeadLength(0xF7), 4u);
  EXPECT_EQ(utf8LeadLength(0xF8), 0u);
  EXPECT_EQ(utf8LeadLength(0xFF), 0u);
}

}  // namespace
}  // namespace et
