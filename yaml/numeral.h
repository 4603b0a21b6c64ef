// The values of YAML 1.1 numerals: integers in any of their bases and floating-point numerals,
// with underscores after the first character dropped. resolvePlain decides the type; these
// functions read the value of a text of that type.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace yaml {

// An integer numeral's value as sign and magnitude, so that both ends of the signed and the
// unsigned 64-bit range are exact. `overflow` is set when the magnitude exceeds 64 bits.
struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;

  // The value as a T (an integer type of at most 64 bits), when it fits.
  template <typename T>
  std::optional<T> to() const;
};

// An integer numeral: optional sign, then decimal, 0x/0X hexadecimal, 0o/0O or leading-0
// octal, or 0b/0B binary. Nothing when the text is not one.
std::optional<Integer> readInteger(std::string_view text);

// A floating-point numeral (optional sign, digits with an optional fraction or a fraction
// alone, optional exponent) or one of the .inf / .nan spellings.
std::optional<double> readFloat(std::string_view text);

// `value` truncated toward zero, as a T (an integer type of at most 64 bits), when it fits.
template <typename T>
std::optional<T> floatTo(double value);

template <typename T>
std::optional<T> Integer::to() const {
  using Limits = std::numeric_limits<T>;
  static_assert(Limits::is_integer && Limits::digits <= 64);
  if (overflow) return std::nullopt;
  if (negative && magnitude != 0) {
    // The most negative value's magnitude is one more than the greatest value's.
    if (!Limits::is_signed || magnitude - 1 > static_cast<uint64_t>(Limits::max())) {
      return std::nullopt;
    }
    return static_cast<T>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(Limits::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

template <typename T>
std::optional<T> floatTo(double value) {
  using Limits = std::numeric_limits<T>;
  static_assert(Limits::is_integer && Limits::digits <= 64);
  // Both bounds are exact as doubles (0, or minus a power of two; a power of two); NaN fails
  // every comparison.
  const double above = std::ldexp(1.0, Limits::digits);
  const bool fits =
      Limits::is_signed ? value >= -above && value < above : value > -1.0 && value < above;
  if (!fits) return std::nullopt;
  return static_cast<T>(std::trunc(value));
}

}  // namespace yaml
