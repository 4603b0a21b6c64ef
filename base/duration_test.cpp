#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace et {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct Case {
  std::string_view text;
  std::optional<int64_t> ns;
};

void expectCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(parseDuration(c->text), c->ns) << '"' << c->text << '"';
  }
}

TEST(ParseDuration, ValidForms) {
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"0.0s", 0},
      {"5m", 300 * kSecond},
      {"300s", 300 * kSecond},
      {"+5m", 300 * kSecond},
      {"-5m", -300 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"90m", 5400 * kSecond},
      {"1.5h", 5400 * kSecond},
      {"1h1h", 7200 * kSecond},
      {"1ns", 1},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},  // micro sign
      {"1\u03bcs", 1'000},  // Greek small letter mu
      {"1ms", 1'000'000},
      {"1s", kSecond},
      {"1m", 60 * kSecond},
      {"1h", 3600 * kSecond},
      {"2h45m3s7ms11us13ns", 9903 * kSecond + 7'011'013},
      {"-1.5s2ms", -1'502'000'000},
      // Digits may be missing on one side of the point.
      {"1.s", kSecond},
      {".5s", kSecond / 2},
      {"1s.5s", kSecond + kSecond / 2},
      {"000000000000000000000000000001s", kSecond},
      {"0.000000000000000000000000000001s", 0},
  };
  expectCases(std::begin(cases), std::end(cases));
}

TEST(ParseDuration, FractionsTruncateToWholeNanoseconds) {
  const Case cases[] = {
      {"0.000000001s", 1},
      {"1.9ns", 1},
      {"-1.9ns", -1},
      {"0.0015us", 1},
      {"1.0000000001s", kSecond},
      {"0.123456789123s", 123'456'789},
      // Exactly 799.994052 s: rounding the product before scaling it would lose a nanosecond.
      {"0.22222057h", 799'994'052'000},
      // Digits past what fits below 2^63 are read and do not count.
      {"0.100000000000000000000000000009s", 100'000'000},
      // The fraction is worked out in double precision, where 18 nines of a nanosecond make
      // a whole one; 9 nines do not.
      {"0.999999999999999999ns", 1},
      {"0.999999999ns", 0},
  };
  expectCases(std::begin(cases), std::end(cases));
}

TEST(ParseDuration, InvalidForms) {
  const std::string_view cases[] = {
      "",        "+",      "-",
      "300",  // a number without a unit
      "00",   // only the lone 0 goes without one
      "-300",
      "5m1",  // the last number has no unit
      ".s",   // no digits on either side of the point
      "-.s",     ".",
      "1..5s",  // the unit before the second point is empty
      "1.5.5s",
      "s",  // a group begins with a digit or a point
      "m5",      "-5m-5m", "+-5m", "5m+5m",
      "1S",  // units are case-sensitive
      "1Ms",     "1H",     "1sec", "1d",
      "1 s",  // no spaces anywhere
      " 5m",     "5m ",
      "1e3s",  // no exponent form
      "0x10s",
      "1\u00b5",  // the micro sign alone is not a unit
      "1\xb5s",   // nor its second byte without the first
      "1\u03bc",
  };
  for (std::string_view text : cases)
    EXPECT_EQ(parseDuration(text), std::nullopt) << text;
}

TEST(ParseDuration, Limits) {
  const Case cases[] = {
      {"9223372036854775807ns", kMax},
      {"9223372036854775808ns", std::nullopt},  // a positive total stops at 2^63 - 1
      {"-9223372036854775808ns", kMin},         // a negative one may reach -2^63
      {"-9223372036854775809ns", std::nullopt},
      {"9223372036854775809ns", std::nullopt},  // whole-number part above 2^63
      {"-9223372036854775809ns", std::nullopt},
      {"99999999999999999999999999ns", std::nullopt},
      {"2562047h47m16.854775807s", kMax},
      {"2562047h47m16.854775808s", std::nullopt},
      {"-2562047h47m16.854775808s", kMin},
      {"-2562047h47m16.854775809s", std::nullopt},
      {"2562047h", int64_t{2562047} * 3600 * kSecond},
      {"2562048h", std::nullopt},  // one group above 2^63 ns
      {"-2562048h", std::nullopt},
      {"9223372036.854775807s", kMax},
      {"9223372036.854775808s", std::nullopt},
      {"-9223372036.854775808s", kMin},
      {"-9223372036.854775809s", std::nullopt},
      // A fraction too small for a whole nanosecond leaves the group at its limit.
      {"9223372036854775807.9ns", kMax},
      {"-9223372036854775808.9ns", kMin},
      // The running sum may not pass 2^63, even where the unsigned sum would wrap to zero.
      {"-4611686018427387904ns4611686018427387904ns", kMin},
      {"-4611686018427387904ns4611686018427387905ns", std::nullopt},
      {"-9223372036854775808ns9223372036854775808ns", std::nullopt},
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
      {"-9223372036854775808ns1ns", std::nullopt},
  };
  expectCases(std::begin(cases), std::end(cases));
}

TEST(FormatDuration, Seconds) {
  const struct {
    int64_t seconds;
    std::string_view text;
  } cases[] = {
      {0, "0s"},
      {45, "45s"},
      {600, "10m"},
      {5400, "1h30m"},
      {3605, "1h5s"},
      {86400, "1d"},
      {2 * 86400 + 5, "2d5s"},
      {-300, "-5m"},
      {4294967295, "49710d6h28m15s"},  // the longest period
      {kMax, "106751991167300d15h30m7s"},
      {kMin, "-106751991167300d15h30m8s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSeconds(c.seconds), c.text) << c.seconds;
  }
}

TEST(FormatDuration, NanosecondsReadBackAsTheSameDelay) {
  const struct {
    int64_t ns;
    std::string_view text;
  } cases[] = {
      {0, "0s"},
      {300 * kSecond, "5m"},
      {1'500'000'000, "1.5s"},
      {60 * kSecond + 250'000'000, "1m0.25s"},
      {1, "0.000000001s"},
      {-500'000'000, "-0.5s"},
      {kMax, "106751d23h47m16.854775807s"},
      {kMin, "-106751d23h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNanoseconds(c.ns), c.text) << c.ns;
    // Below a day the text is a duration that DELAY_COLLECTING_EVENTS accepts.
    if (c.text.find('d') == std::string_view::npos) {
      EXPECT_EQ(parseDuration(formatNanoseconds(c.ns)), c.ns) << c.text;
    }
  }
}

}  // namespace
}  // namespace et
