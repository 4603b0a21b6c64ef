#include "yaml/numeral.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/ascii.h"

namespace yaml {
namespace {

// Underscores after the first character are digit separators. Most numerals have none, so the
// text itself is returned and the scratch buffer is touched only when there are some.
std::string_view dropUnderscores(std::string_view text, std::string& scratch) {
  if (text.size() < 2 || text.find('_', 1) == std::string_view::npos) return text;
  scratch.assign(1, text[0]);
  for (char c : text.substr(1)) {
    if (c != '_') scratch.push_back(c);
  }
  return scratch;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

std::optional<Integer> readDigits(std::string_view digits, unsigned base, bool negative) {
  if (digits.empty()) return std::nullopt;
  Integer value{.negative = negative};
  for (char c : digits) {
    const int d = digitValue(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    if (value.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / base) value.overflow = true;
    value.magnitude = value.magnitude * base + static_cast<uint64_t>(d);
  }
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t intStart = i;
  while (i < s.size() && et::isAsciiDigit(s[i]))
    ++i;
  const bool intDigits = i > intStart;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fracStart = i;
    while (i < s.size() && et::isAsciiDigit(s[i]))
      ++i;
    if (!intDigits && i == fracStart) return false;
  } else if (!intDigits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t expStart = i;
    while (i < s.size() && et::isAsciiDigit(s[i]))
      ++i;
    if (i == expStart) return false;
  }
  return i == s.size();
}

std::optional<double> specialFloat(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") return sign * HUGE_VAL;
  return std::nullopt;
}

}  // namespace

std::optional<Integer> readInteger(std::string_view text) {
  std::string scratch;
  std::string_view s = dropUnderscores(text, scratch);
  if (s.empty() || s[0] == '_') return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        return readDigits(s.substr(2), 16, negative);
      case 'o':
      case 'O':
        return readDigits(s.substr(2), 8, negative);
      case 'b':
      case 'B':
        return readDigits(s.substr(2), 2, negative);
      default:
        return readDigits(s.substr(1), 8, negative);
    }
  }
  return readDigits(s, 10, negative);
}

std::optional<double> readFloat(std::string_view text) {
  if (auto special = specialFloat(text)) return special;
  std::string scratch;
  std::string_view s = dropUnderscores(text, scratch);
  if (!floatSyntax(s)) return std::nullopt;
  // strtod, not std::from_chars: on this syntax both give the correctly rounded value, and
  // past the range of a double strtod gives the infinity or zero that the numeral tends to.
  // (The C++ runtime's from_chars would also make every run load libm, for two calls that set
  // the rounding mode.) The program never sets a locale, so the decimal point is '.'.
  const std::string copy(s);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace yaml
