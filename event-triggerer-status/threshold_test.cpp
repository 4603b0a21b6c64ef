#include "event-triggerer-status/threshold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace et {
namespace {

// Each form of the grammar: which of the values 0, 9, 10, 15, 20, 21 and 100 it alerts on, and
// how performance data write it back.
TEST(ThresholdRange, Grammar) {
  const int64_t values[] = {0, 9, 10, 15, 20, 21, 100};
  const struct {
    const char* text;
    const char* alerts;  // one letter per value: A alerts, . does not
    const char* written;
  } cases[] = {
      {"10", "...AAAA", "10"},
      {"0:10", "...AAAA", "10"},
      {"10:", "AA.....", "10:"},
      {"~:10", "...AAAA", "~:10"},
      {"10:20", "AA...AA", "10:20"},
      {"@10:20", "..AAA..", "@10:20"},
      {"@10", "AAA....", "@10"},
      {"@~:10", "AAA....", "@~:10"},
      {"@20:", "....AAA", "@20:"},
      {"~:", ".......", "~:"},
      {"0", ".AAAAAA", "0"},
      {"20:20", "AAAA.AA", "20:20"},
      // Durations on either side, whole seconds as performance data carry them.
      {"2m", ".......", "120"},
      {"1m30s:1h", "AAAAAA.", "90:3600"},
      {"@5s:15s", ".AAA...", "@5:15"},
      {"+20s", ".....AA", "20"},
  };
  for (const auto& c : cases) {
    const std::optional<ThresholdRange> range = parseThresholdRange(c.text);
    ASSERT_TRUE(range) << c.text;
    std::string alerts;
    for (const int64_t value : values)
      alerts += range->alerts(value) ? 'A' : '.';
    EXPECT_EQ(alerts, c.alerts) << c.text;
    EXPECT_EQ(formatThresholdRange(*range), c.written) << c.text;
    // What the data carry reads back as the same range.
    const std::optional<ThresholdRange> again = parseThresholdRange(c.written);
    ASSERT_TRUE(again) << c.written;
    EXPECT_EQ(formatThresholdRange(*again), c.written);
  }
  // Negative and fractional numbers, a lower end above the upper, and what is not a range.
  for (const char* text :
       {"",       "@",        ":",   ":10",   "10:~",  "~",      "~10",
        "-10",    "10:-5",    "1.5", "1.5s",  "20:10", "@20:10", "@@10",
        "10::20", "10:20:30", "1d",  "2m:1m", " 10",   "10 ",    "9223372036854775808",
        "ten"}) {
    EXPECT_FALSE(parseThresholdRange(text)) << text;
  }
  EXPECT_EQ(parseThresholdRange("9223372036854775807:")->start, INT64_MAX);
}

TEST(ThresholdRange, SecondsAsOptionsTakeThem) {
  EXPECT_EQ(parseSeconds("0"), 0);
  EXPECT_EQ(parseSeconds("120"), 120);
  EXPECT_EQ(parseSeconds("0120"), 120);
  EXPECT_EQ(parseSeconds("2m"), 120);
  EXPECT_EQ(parseSeconds("1h30m"), 5400);
  EXPECT_EQ(parseSeconds("1.5m"), 90);
  EXPECT_EQ(parseSeconds("1.5s"), std::nullopt);
  EXPECT_EQ(parseSeconds("-2m"), std::nullopt);
  EXPECT_EQ(parseSeconds("2"), 2);
  EXPECT_EQ(parseSeconds(""), std::nullopt);
  EXPECT_EQ(parseSeconds("99999999999999999999"), std::nullopt);
}

// The warning range reaches beyond the critical one when some value is critical and not a
// warning: it would pass from OK straight to CRITICAL.
TEST(ThresholdRange, WarningBeyondCritical) {
  const struct {
    const char* warning;
    const char* critical;
    bool beyond;
  } cases[] = {
      {"120", "600", false},
      {"600", "600", false},
      {"200", "100", true},
      {"601", "600", true},
      {"10:", "5:", false},
      {"10:", "20:", true},
      {"5:100", "2:200", false},
      {"5:100", "6:200", true},
      {"5:100", "2:99", true},
      {"~:100", "200", false},  // both alert below 0 apart, where no age lies
      {"~:100", "@~:0", true},
      {"100", "~:200", false},
      {"@10:20", "@12:18", false},
      {"@10:20", "@9:18", true},
      {"@10:20", "@12:21", true},
      {"100", "@0:50", true},
      {"@0:50", "@0:50", false},
      {"@0:200", "100", true},
      {"@~:", "100", false},  // a warning on every value
      {"~:", "~:", false},
      {"~:", "0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachesBeyond(*parseThresholdRange(c.warning), *parseThresholdRange(c.critical)),
              c.beyond)
        << "-w " << c.warning << " -c " << c.critical;
  }
}

}  // namespace
}  // namespace et
