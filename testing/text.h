// Test support: texts that tests build or compare with: the encodings that the readers accept
// besides UTF-8, and local dates as people are shown them.
#pragma once

#include <time.h>

#include <cstdint>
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

// The local date and time of the Unix seconds `t` as the status table and the demo show them,
// from the C library itself, not from base/local_time, so that a test can check one against
// the other.
inline std::string localDate(int64_t t) {
  const time_t seconds = static_cast<time_t>(t);
  tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace et::test
