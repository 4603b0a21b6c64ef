#include "store/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/unicode.h"

namespace et {
namespace {

std::vector<std::string_view> keyOrdered(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());  // byte order, as a std::map gives them
  std::vector<std::string_view> scratch;
  sortByKeyOrder(names, scratch, [](std::string_view n) { return n; });
  return names;
}

struct Pair {
  std::string first, second;
};

TEST(NameLess, OrdersPairs) {
  const Pair pairs[] = {
      // The program's own names: byte order, except that '_' comes before every letter.
      {"REALTIME_MALWARE_FOUND", "SCRIPT_BLOCKED"},
      {"ADMIN", "SCRIPT"},
      {"SCRIPT", "SCRIPT_BLOCKED"},
      {"SCRIPT_BLOCKED", "SCRIPTX"},
      // Letters by code point, non-letters before letters, other characters by code point.
      {"Z", "a"},
      {"z", "\u00e9"},
      {"A-B", "A_B"},
      {"x-", "x\u00e9"},
      {"a\xff", "ab"},  // an invalid byte reads as U+FFFD, which is not a letter
      // Runs of digits by their number, then by length, then by the first differing digit.
      {"A2", "A10"},
      {"A1", "A01"},
      {"X102", "X1001"},  // the run after "10" counts from 1: 12 < 101
      {"A7x", "A007"},    // equal numbers: the shorter run comes first
      {"v1.9", "v1.10"},
      {"A999", "A\u0663"},  // ARABIC-INDIC DIGIT THREE counts as its code point minus '0'
      {"A\u0661", "A\u0663"},
      // Numbers beyond 64 bits still compare exactly: 10^25 - 1 < 10^25.
      {"A" + std::string(25, '9'), "A1" + std::string(25, '0')},
      {"A" + std::string(30, '9'), "A1" + std::string(30, '0')},
  };
  for (const Pair& p : pairs) {
    EXPECT_TRUE(nameLess(p.first, p.second)) << p.first << " < " << p.second;
    EXPECT_FALSE(nameLess(p.second, p.first)) << p.second << " < " << p.first;
  }
}

TEST(NameLess, EquivalentNames) {
  const Pair pairs[] = {
      {"SCRIPT", "SCRIPT"},
      {"\xff", "\xfe"},            // both read as U+FFFD
      {"a\xff", "a\xef\xbf\xbd"},  // an invalid byte and a real U+FFFD
  };
  for (const Pair& p : pairs) {
    EXPECT_FALSE(nameLess(p.first, p.second)) << p.first;
    EXPECT_FALSE(nameLess(p.second, p.first)) << p.first;
  }
}

TEST(NameLess, IsNotTransitive) {
  // The reason the order must not be left to std::sort.
  EXPECT_TRUE(nameLess("123", "1e3"));
  EXPECT_TRUE(nameLess("1e3", "09"));
  EXPECT_TRUE(nameLess("09", "123"));
}

TEST(SortByKeyOrder, ProgramNames) {
  EXPECT_EQ(keyOrdered({"SCRIPTX", "SCRIPT_BLOCKED", "REALTIME_MALWARE_FOUND", "SCRIPT", "A10",
                        "A2", "A_B", "A-B", "a", "Z"}),
            (std::vector<std::string_view>{"A-B", "A_B", "A2", "A10", "REALTIME_MALWARE_FOUND",
                                           "SCRIPT", "SCRIPT_BLOCKED", "SCRIPTX", "Z", "a"}));
}

TEST(SortByKeyOrder, CycleGivesOneOrderWhateverTheInputOrder) {
  std::vector<std::string_view> names = {"123", "1e3", "09", "B", "0"};
  std::sort(names.begin(), names.end());
  const std::vector<std::string_view> first = keyOrdered(names);
  do {
    EXPECT_EQ(keyOrdered(names), first);
  } while (std::next_permutation(names.begin(), names.end()));
  // Every adjacent pair of the cycle follows the comparison.
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_FALSE(nameLess(first[i], first[i - 1])) << first[i - 1] << " before " << first[i];
  }
}

TEST(SortByKeyOrder, MatchesAStableSortWhereTheComparisonIsAnOrder) {
  // Without digits the comparison is a true order (a lexicographic one on a remapped
  // alphabet), so any correct sort must agree; names equivalent under it keep byte order.
  const std::vector<std::string_view> alphabet = {"A", "B",      "a",    "_",
                                                  "-", "\u00e9", "\xff", "\xfe"};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> owned(rng() % 40);
    for (std::string& name : owned) {
      for (size_t k = rng() % 5; k > 0; --k)
        name += alphabet[rng() % alphabet.size()];
    }
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    std::vector<std::string_view> names(owned.begin(), owned.end());
    std::vector<std::string_view> expected = names;
    std::stable_sort(expected.begin(), expected.end(), nameLess);
    EXPECT_EQ(keyOrdered(names), expected);
  }
}

TEST(Unicode, Classes) {
  for (char32_t cp : {U'A', U'z', U'\u00e9', U'\u01c5', U'\u02b0', U'\u4e00', U'\U00010400'}) {
    EXPECT_TRUE(isLetter(cp)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp : {U'_', U'1', U'@', U'[', U'\u00d7', U'\u0660', U'\ufffd', U'\U0010ffff'}) {
    EXPECT_FALSE(isLetter(cp)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp : {U'0', U'9', U'\u0660', U'\uff10', U'\U0001d7ce'}) {
    EXPECT_TRUE(isDigit(cp)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp : {U'/', U':', U'a', U'\u00b2', U'\u2167', U'\u3007'}) {
    EXPECT_FALSE(isDigit(cp)) << std::hex << uint32_t(cp);
  }
}

}  // namespace
}  // namespace et
