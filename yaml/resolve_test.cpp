/*
 * Tests resolution and numeral reading against tables of texts and expected results. The
 * plain-scalar table exercises each branch of resolvePlain together with its near misses. The
 * other tests check standardTag and shortTag, the base-60 pattern, and the range checks of
 * Integer::to and floatTo at the edges of 32- and 64-bit types.
 */
#include "yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "yaml/numeral.h"

namespace yaml {
namespace {

// One row of the resolvePlain table: a text and the tag it must resolve to.
struct Resolution {
  std::string_view text;
  Tag tag;
};

TEST(ResolvePlain, Table) {
  // Some rows pin down the order of checks. "09" is not taken as a leading-0 octal integer, so it
  // resolves through readFloat. "1:30" is neither timestamp, integer nor float and stays a string.
  // The 23-digit decimal resolves as Int even though it overflows, because resolvePlain only asks
  // whether readInteger returns something.
  const Resolution cases[] = {
      // null
      {"", Tag::Null},
      {"~", Tag::Null},
      {"null", Tag::Null},
      {"Null", Tag::Null},
      {"NULL", Tag::Null},
      {"nULL", Tag::Str},
      {"~~", Tag::Str},
      {"nil", Tag::Str},
      // the 22 boolean words, and near misses
      {"y", Tag::Bool},
      {"Y", Tag::Bool},
      {"yes", Tag::Bool},
      {"Yes", Tag::Bool},
      {"YES", Tag::Bool},
      {"n", Tag::Bool},
      {"N", Tag::Bool},
      {"no", Tag::Bool},
      {"No", Tag::Bool},
      {"NO", Tag::Bool},
      {"true", Tag::Bool},
      {"True", Tag::Bool},
      {"TRUE", Tag::Bool},
      {"false", Tag::Bool},
      {"False", Tag::Bool},
      {"FALSE", Tag::Bool},
      {"on", Tag::Bool},
      {"On", Tag::Bool},
      {"ON", Tag::Bool},
      {"off", Tag::Bool},
      {"Off", Tag::Bool},
      {"OFF", Tag::Bool},
      {"yES", Tag::Str},
      {"tRUE", Tag::Str},
      {"oN", Tag::Str},
      {"yess", Tag::Str},
      // integers
      {"0", Tag::Int},
      {"600", Tag::Int},
      {"+600", Tag::Int},
      {"-600", Tag::Int},
      {"6_00", Tag::Int},
      {"6__0_0", Tag::Int},
      {"+_6", Tag::Int},
      {"_600", Tag::Str},
      {"0x258", Tag::Int},
      {"0X258", Tag::Int},
      {"-0x_1f", Tag::Int},
      {"0x", Tag::Str},
      {"0xg", Tag::Str},
      {"0o1130", Tag::Int},
      {"0o", Tag::Str},
      {"0o8", Tag::Str},
      {"01130", Tag::Int},
      {"010", Tag::Int},
      {"-010", Tag::Int},
      {"0b1001011000", Tag::Int},
      {"-0b1", Tag::Int},
      {"0b2", Tag::Str},
      {"0b", Tag::Str},
      {"99999999999999999999999", Tag::Int},
      // floats
      {"600.9", Tag::Float},
      {"6.009e2", Tag::Float},
      {"600.", Tag::Float},
      {"09", Tag::Float},
      {"-0.5", Tag::Float},
      {".5", Tag::Float},
      {"-.5e-3", Tag::Float},
      {"1e3", Tag::Float},
      {"1E+3", Tag::Float},
      {"1_0.5", Tag::Float},
      {"1e", Tag::Str},
      {".", Tag::Str},
      {"+.", Tag::Str},
      {"1.2.3", Tag::Str},
      {".e3", Tag::Str},
      {"0x1p3", Tag::Str},
      {".inf", Tag::Float},
      {".Inf", Tag::Float},
      {".INF", Tag::Float},
      {"+.inf", Tag::Float},
      {"-.INF", Tag::Float},
      {".nan", Tag::Float},
      {".NaN", Tag::Float},
      {".NAN", Tag::Float},
      {"-.nan", Tag::Str},
      {".iNf", Tag::Str},
      {"inf", Tag::Str},
      {"nan", Tag::Str},
      // timestamps
      {"2001-12-14", Tag::Timestamp},
      {"2001-1-4", Tag::Timestamp},
      {"2001-12-14t21:59:43.10-05:00", Tag::Timestamp},
      {"2001-12-14T21:59:43Z", Tag::Timestamp},
      {"2001-12-14 21:59:43.10 -5", Tag::Timestamp},
      {"2001-12-14 21:59:43.10 Z", Tag::Timestamp},
      {"2001-12-14 21:59:43.10", Tag::Timestamp},
      {"2001-12-14 21:59", Tag::Str},
      {"2001-12", Tag::Str},
      {"20011-12-14", Tag::Str},
      {"2001-12-14x", Tag::Str},
      {"2001-12-14 21:59:43 ", Tag::Str},
      // base 60 is not a number here; the merge key; words
      {"1:30", Tag::Str},
      {"<<", Tag::Merge},
      {"<<<", Tag::Str},
      {"10m", Tag::Str},
      {"-", Tag::Str},
      {"+", Tag::Str},
      {"SCRIPT_BLOCKED", Tag::Str},
      {"123abc", Tag::Str},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row.
    EXPECT_EQ(resolvePlain(c.text), c.tag) << "text: '" << c.text << "'";
  }
}

TEST(StandardTag, FullUris) {
  EXPECT_EQ(standardTag("tag:yaml.org,2002:int"), Tag::Int);
  EXPECT_EQ(standardTag("tag:yaml.org,2002:binary"), Tag::Binary);
  EXPECT_EQ(standardTag("tag:yaml.org,2002:merge"), Tag::Merge);
  // omap is not among the ten names standardTag tries, and "!int" lacks the prefix.
  EXPECT_EQ(standardTag("tag:yaml.org,2002:omap"), Tag::Other);
  EXPECT_EQ(standardTag("!int"), Tag::Other);
  EXPECT_EQ(shortTag(Tag::Timestamp), "!!timestamp");
  EXPECT_EQ(shortTag(Tag::Other), "");
}

TEST(LooksSexagesimal, Table) {
  // These are accepted: signs, underscores in the leading run, several groups, and a fraction that
  // may be empty or hold underscores.
  for (std::string_view yes :
       {"1:30", "-1:30", "+190:20:30", "1_0:5", "1:2:3", "1:30.5", "1:30.", "1:59.1_2"}) {
    EXPECT_TRUE(looksSexagesimal(yes)) << yes;
  }
  // These are rejected: a group above 59 or of three digits, an empty or missing group, a leading
  // underscore or letter, and trailing text.
  for (std::string_view no :
       {"1:60", "1:", ":30", "1:300", "a:30", "1:30x", "130", "_1:30", "1:3a"}) {
    EXPECT_FALSE(looksSexagesimal(no)) << no;
  }
}

TEST(ReadInteger, ValuesAndRanges) {
  // Each base spells 600; to<uint32_t> then range-checks the magnitude.
  EXPECT_EQ(readInteger("0x258")->to<uint32_t>(), 600u);
  EXPECT_EQ(readInteger("0o1130")->to<uint32_t>(), 600u);
  EXPECT_EQ(readInteger("01130")->to<uint32_t>(), 600u);
  EXPECT_EQ(readInteger("0b1001011000")->to<uint32_t>(), 600u);
  EXPECT_EQ(readInteger("+6_00")->to<uint32_t>(), 600u);
  EXPECT_EQ(readInteger("4294967295")->to<uint32_t>(), 4294967295u);
  EXPECT_EQ(readInteger("4294967296")->to<uint32_t>(), std::nullopt);
  // A negative value fails for any unsigned type, but -0 has magnitude zero and takes the
  // non-negative path.
  EXPECT_EQ(readInteger("-1")->to<uint32_t>(), std::nullopt);
  EXPECT_EQ(readInteger("-0")->to<uint32_t>(), 0u);
  EXPECT_EQ(readInteger("9223372036854775807")->to<int64_t>(), INT64_MAX);
  // Magnitude 2^63 is one past INT64_MAX; magnitude - 1 fits, and 0 - magnitude cast to int64_t
  // gives INT64_MIN.
  EXPECT_EQ(readInteger("-9223372036854775808")->to<int64_t>(), INT64_MIN);
  EXPECT_EQ(readInteger("-0x8000000000000000")->to<int64_t>(), INT64_MIN);
  EXPECT_EQ(readInteger("9223372036854775808")->to<int64_t>(), std::nullopt);
  // Magnitude 2^63 + 1 leaves 2^63 after the subtraction, which is above INT64_MAX.
  EXPECT_EQ(readInteger("-9223372036854775809")->to<int64_t>(), std::nullopt);
  // 2^64 wraps a 64-bit magnitude to 0: the overflow flag keeps it from reading as zero.
  EXPECT_EQ(readInteger("18446744073709551616")->to<int64_t>(), std::nullopt);
  EXPECT_EQ(readInteger("0x10000000000000000")->to<uint32_t>(), std::nullopt);
}

TEST(ReadFloat, ValuesAndTruncation) {
  // floatTo truncates toward zero, so 600.9 becomes 600.
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("600.9")), 600u);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("6.009e2")), 600u);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("600.")), 600u);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("09")), 9u);
  // For unsigned types the lower bound is strictly above -1.0, so -0.5 truncates to 0 while -1.5
  // fails.
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("-0.5")), 0u);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("-1.5")), std::nullopt);
  // For uint32_t the bound is 2^32, exclusive: 4294967295.9 truncates to the maximum, and
  // 4294967296.0 equals the bound and fails.
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("4294967295.9")), 4294967295u);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("4294967296.0")), std::nullopt);
  EXPECT_EQ(floatTo<int64_t>(*readFloat("1e3")), 1000);
  EXPECT_EQ(floatTo<int64_t>(*readFloat("-1_0.7")), -10);
  // For int64_t the bounds are -2^63 inclusive and 2^63 exclusive, both exact as doubles.
  EXPECT_EQ(floatTo<int64_t>(*readFloat("-9.223372036854775808e18")), INT64_MIN);
  EXPECT_EQ(floatTo<int64_t>(*readFloat("9.223372036854775808e18")), std::nullopt);
  EXPECT_EQ(floatTo<int64_t>(*readFloat("1e999")), std::nullopt);
  // A tiny magnitude truncates to 0.
  EXPECT_EQ(floatTo<int64_t>(*readFloat("1e-999")), 0);
  EXPECT_EQ(floatTo<int64_t>(*readFloat(".inf")), std::nullopt);
  EXPECT_EQ(floatTo<uint32_t>(*readFloat("-.Inf")), std::nullopt);
  EXPECT_TRUE(std::isnan(*readFloat(".NaN")));
  // NaN fails both comparisons in floatTo, so it converts to nothing.
  EXPECT_EQ(floatTo<uint32_t>(*readFloat(".nan")), std::nullopt);
}

}  // namespace
}  // namespace yaml
