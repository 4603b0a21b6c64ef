#include "base/duration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace et {
namespace {

// Every magnitude is held unsigned so that the negative limit, 2^63 ns, is representable.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t ns;
};

constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small letter mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

std::optional<uint64_t> unitNs(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return unit.ns;
  }
  return std::nullopt;
}

// One group, a number and its unit, taken from the front of `text`: its magnitude in
// nanoseconds, or nothing when the group is malformed or above 2^63 ns.
std::optional<uint64_t> takeGroup(std::string_view& text) {
  size_t i = 0;
  if (!isAsciiDigit(text[0]) && text[0] != '.') return std::nullopt;

  uint64_t whole = 0;
  for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
    if (whole > kMagnitudeLimit / 10) return std::nullopt;
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    if (whole > kMagnitudeLimit) return std::nullopt;
  }
  const bool hasWhole = i > 0;

  // The fraction keeps as many digits as fit below 2^63; later digits are too small to
  // matter and are skipped.
  uint64_t fraction = 0;
  double scale = 1;
  bool hasFraction = false;
  if (i < text.size() && text[i] == '.') {
    const size_t first = ++i;
    bool full = false;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
      if (full) continue;
      if (fraction > kMagnitudeLimit / 10) {
        full = true;
        continue;
      }
      const uint64_t next = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
      if (next > kMagnitudeLimit) {
        full = true;
        continue;
      }
      fraction = next;
      scale *= 10;
    }
    hasFraction = i > first;
  }
  if (!hasWhole && !hasFraction) return std::nullopt;

  const size_t unitStart = i;
  while (i < text.size() && !isAsciiDigit(text[i]) && text[i] != '.')
    ++i;
  if (i == unitStart) return std::nullopt;
  const std::optional<uint64_t> unit = unitNs(text.substr(unitStart, i - unitStart));
  if (!unit) return std::nullopt;
  text.remove_prefix(i);

  if (whole > kMagnitudeLimit / *unit) return std::nullopt;
  uint64_t ns = whole * *unit;
  if (fraction > 0) {
    // Scaling the unit down first keeps the product exact whenever unit / 10^digits is a whole
    // number (nine digits of a fraction of an hour, say); multiplying first would round large
    // products and could truncate one nanosecond short.
    ns +=
        static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
    if (ns > kMagnitudeLimit) return std::nullopt;
  }
  return ns;
}

// `negative`, then `seconds` in d, h, m and s, then nine decimals of `nanos` less their
// trailing zeros; "0s" when both are zero.
std::string formatMagnitude(bool negative, uint64_t seconds, uint32_t nanos) {
  std::string out;
  if (negative && (seconds != 0 || nanos != 0)) out += '-';
  const uint64_t days = seconds / 86400;
  const uint64_t hours = seconds / 3600 % 24;
  const uint64_t minutes = seconds / 60 % 60;
  const uint64_t rest = seconds % 60;
  // Every unit that is zero is left out: "1h5s" is an hour and five seconds.
  if (days != 0) out += std::to_string(days) + 'd';
  if (hours != 0) out += std::to_string(hours) + 'h';
  if (minutes != 0) out += std::to_string(minutes) + 'm';
  if (rest != 0 || nanos != 0 || out.empty()) {
    out += std::to_string(rest);
    if (nanos != 0) {
      std::string digits = std::to_string(nanos);
      digits.insert(0, 9 - digits.size(), '0');
      digits.erase(digits.find_last_not_of('0') + 1);
      out += '.' + digits;
    }
    out += 's';
  }
  return out;
}

uint64_t magnitude(int64_t value) {
  // The negative limit has no positive counterpart, so negate in unsigned arithmetic.
  return value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
}

}  // namespace

std::string formatSeconds(int64_t seconds) {
  return formatMagnitude(seconds < 0, magnitude(seconds), 0);
}

std::string formatNanoseconds(int64_t ns) {
  const uint64_t m = magnitude(ns);
  return formatMagnitude(ns < 0, m / 1'000'000'000, static_cast<uint32_t>(m % 1'000'000'000));
}

std::optional<int64_t> parseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return 0;
  if (text.empty()) return std::nullopt;

  uint64_t total = 0;
  while (!text.empty()) {
    const std::optional<uint64_t> group = takeGroup(text);
    if (!group || *group > kMagnitudeLimit - total) return std::nullopt;
    total += *group;
  }
  if (negative) {
    // -2^63 has no positive counterpart, so negate in unsigned arithmetic.
    return static_cast<int64_t>(~total + 1);
  }
  if (total > kMagnitudeLimit - 1) return std::nullopt;
  return static_cast<int64_t>(total);
}

}  // namespace et
