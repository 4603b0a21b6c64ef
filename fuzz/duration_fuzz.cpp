// The DELAY_COLLECTING_EVENTS parser against a slow reference written from the syntax rules
// alone: an optional sign, then "0" or groups of a decimal number and a unit, with exact
// integer arithmetic for the limits. Both must accept the same texts with the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/duration.h"

namespace {

using u128 = unsigned __int128;
constexpr u128 kLimit = u128{1} << 63;  // 2^63 ns, the bound of every group and running sum

std::optional<u128> unitNs(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return u128{60} * 1000 * 1000 * 1000;
  if (unit == "h") return u128{3600} * 1000 * 1000 * 1000;
  return std::nullopt;
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The nanoseconds that a fraction adds: its digits as an integer times the unit over ten to the
// number of those digits, in double precision (the unit scaled down first), truncated.
u128 fractionNs(u128 digits, size_t count, u128 unit) {
  double scale = 1;
  for (size_t i = 0; i < count; ++i)
    scale *= 10;
  const double ns = static_cast<double>(digits) * (static_cast<double>(unit) / scale);
  // Whatever the rounding, the term stays within a nanosecond of the exact quotient.
  u128 exact = 0;
  if (count <= 38) {
    u128 power = 1;
    for (size_t i = 0; i < count; ++i)
      power *= 10;
    exact = digits * unit / power;
  }
  const u128 term = static_cast<u128>(ns);
  if (term > exact + 1 || exact > term + 1) {
    std::fprintf(stderr, "fraction term %.17g far from the exact quotient\n", ns);
    std::abort();
  }
  return term;
}

std::optional<int64_t> reference(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (text == "0") return 0;

  u128 sum = 0;
  size_t i = 0;
  while (i < text.size()) {
    // The number: digits, a point and digits, with the digits of one side allowed to be missing.
    const size_t wholeStart = i;
    while (i < text.size() && digit(text[i]))
      ++i;
    const std::string_view whole = text.substr(wholeStart, i - wholeStart);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
      const size_t fractionStart = ++i;
      while (i < text.size() && digit(text[i]))
        ++i;
      fraction = text.substr(fractionStart, i - fractionStart);
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;

    // The unit: everything up to the next digit, point or the end.
    const size_t unitStart = i;
    while (i < text.size() && !digit(text[i]) && text[i] != '.')
      ++i;
    const std::optional<u128> unit = unitNs(text.substr(unitStart, i - unitStart));
    if (!unit) return std::nullopt;

    u128 wholeValue = 0;
    for (char c : whole) {
      wholeValue = wholeValue * 10 + static_cast<u128>(c - '0');
      if (wholeValue > kLimit) return std::nullopt;
    }
    u128 group = wholeValue * *unit;
    if (group > kLimit) return std::nullopt;

    // Fraction digits count until their value would pass 2^63; the rest are ignored.
    u128 fractionValue = 0;
    size_t counted = 0;
    for (char c : fraction) {
      const u128 next = fractionValue * 10 + static_cast<u128>(c - '0');
      if (next > kLimit) break;
      fractionValue = next;
      ++counted;
    }
    if (fractionValue > 0) group += fractionNs(fractionValue, counted, *unit);
    if (group > kLimit) return std::nullopt;

    sum += group;
    if (sum > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<int64_t>(-static_cast<__int128>(sum));
  if (sum > kLimit - 1) return std::nullopt;
  return static_cast<int64_t>(sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> got = et::parseDuration(text);
  const std::optional<int64_t> want = reference(text);
  if (got != want) {
    std::fprintf(stderr, "\"%.*s\": parser %s %lld, reference %s %lld\n", static_cast<int>(size),
                 text.data(), got ? "gives" : "refuses", got ? static_cast<long long>(*got) : 0,
                 want ? "gives" : "refuses", want ? static_cast<long long>(*want) : 0);
    std::abort();
  }
  return 0;
}
