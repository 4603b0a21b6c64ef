// Test support: texts in the encodings that the readers accept besides UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace et::test {

// The bytes of `text` in UTF-16, little- or big-endian, behind the byte-order mark of that
// order.
inline std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

}  // namespace et::test
