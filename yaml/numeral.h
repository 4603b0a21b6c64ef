// The values of YAML 1.1 numerals: integers in any of their bases and floating-point numerals,
// with underscores after the first character dropped. resolvePlain decides the type; these
// functions read the value of a text of that type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yaml {

// An integer numeral's value as sign and magnitude, so that both ends of the signed and the
// unsigned 64-bit range are exact. `overflow` is set when the magnitude exceeds 64 bits.
struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;

  std::optional<int64_t> toInt64() const;
  std::optional<uint32_t> toUint32() const;
};

// An integer numeral: optional sign, then decimal, 0x/0X hexadecimal, 0o/0O or leading-0
// octal, or 0b/0B binary. Nothing when the text is not one.
std::optional<Integer> readInteger(std::string_view text);

// A floating-point numeral (optional sign, digits with an optional fraction or a fraction
// alone, optional exponent) or one of the .inf / .nan spellings.
std::optional<double> readFloat(std::string_view text);

// Truncated toward zero when the result fits.
std::optional<int64_t> floatToInt64(double value);
std::optional<uint32_t> floatToUint32(double value);

}  // namespace yaml
