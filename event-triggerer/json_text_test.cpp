#include "event-triggerer/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fmt/format.h"

namespace et {
namespace {

std::string json(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonString, EscapeTable) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view in;
    std::string_view out;  // between the quotes
  } cases[] = {
      {""sv, ""sv},
      {"SCRIPT_BLOCKED"sv, "SCRIPT_BLOCKED"sv},
      {"\""sv, "\\\""sv},
      {"\\"sv, "\\\\"sv},
      {"/"sv, "/"sv},
      {"\b\f\n\r\t"sv, "\\b\\f\\n\\r\\t"sv},
      {"\x00"sv, "\\u0000"sv},
      {"\x01\x0b\x1b\x1f"sv, "\\u0001\\u000b\\u001b\\u001f"sv},
      {" ~\x7f"sv, " ~\x7f"sv},
      {"a<b>c&d"sv, "a\\u003cb\\u003ec\\u0026d"sv},
      // Valid non-ASCII sequences, from two to four bytes, at the edges of their ranges.
      {"\xc2\x80 \xc3\xa9 \xdf\xbf"sv, "\xc2\x80 \xc3\xa9 \xdf\xbf"sv},
      {"\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"sv,
       "\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"sv},
      {"\xf0\x90\x80\x80 \xf0\x9d\x84\x9e \xf4\x8f\xbf\xbf"sv,
       "\xf0\x90\x80\x80 \xf0\x9d\x84\x9e \xf4\x8f\xbf\xbf"sv},
      {"\u2027\u2028\u2029\u202a"sv, "\u2027\\u2028\\u2029\u202a"sv},
      // Each byte at which no valid sequence begins is replaced, and the next byte is
      // looked at afresh.
      {"\x80"sv, "\\ufffd"sv},
      {"a\xbf"
       "b"sv,
       "a\\ufffdb"sv},
      {"\xff\xfe"sv, "\\ufffd\\ufffd"sv},
      {"\xc0\x80"sv, "\\ufffd\\ufffd"sv},                        // overlong U+0000
      {"\xc1\xbf"sv, "\\ufffd\\ufffd"sv},                        // overlong U+007F
      {"\xe0\x9f\xbf"sv, "\\ufffd\\ufffd\\ufffd"sv},             // overlong U+07FF
      {"\xf0\x8f\xbf\xbf"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},  // overlong U+FFFF
      {"\xed\xa0\x80"sv, "\\ufffd\\ufffd\\ufffd"sv},             // surrogate U+D800
      {"\xed\xbf\xbf"sv, "\\ufffd\\ufffd\\ufffd"sv},             // surrogate U+DFFF
      {"\xf4\x90\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},  // U+110000
      {"\xf5\x80\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
      {"x\xc3"sv, "x\\ufffd"sv},  // cut short at the end
      {"\xe2\x82"sv, "\\ufffd\\ufffd"sv},
      {"\xe2\x82<"sv, "\\ufffd\\ufffd\\u003c"sv},
      {"\xf0\x9d\x84z"sv, "\\ufffd\\ufffd\\ufffdz"sv},
      {"\xc3\xc3\xa9"sv, "\\ufffd\xc3\xa9"sv},  // a valid sequence right after
      {"\xe2\x80\xe2\x80\xa8"sv, "\\ufffd\\ufffd\\u2028"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.in), fmt::format("\"{}\"", c.out)) << testing::PrintToString(c.in);
  }
}

TEST(JsonString, AppendsToWhatIsThere) {
  std::string out = "{";
  appendJsonString(out, "a\nb");
  EXPECT_EQ(out, "{\"a\\nb\"");
}

TEST(JsonInt, PlainDecimal) {
  struct Case {
    int64_t value;
    std::string_view text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {600, "600"},
      {-600, "-600"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    std::string out = ":";
    appendJsonInt(out, c.value);
    EXPECT_EQ(out, fmt::format(":{}", c.text));
  }
}

}  // namespace
}  // namespace et
