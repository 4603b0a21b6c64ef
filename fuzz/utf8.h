// UTF-8 as the fuzz checks see it, written from the encoding's definition and kept apart from
// the command's own decoder, so that a fault there is not shared by the check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// The length of the well-formed sequence that starts at text[i] (shortest form, no surrogate,
// nothing above U+10FFFF), or 0 when no such sequence starts there.
inline size_t sequenceLength(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return 1;
  size_t need;
  unsigned long cp;
  if ((lead & 0xE0) == 0xC0) {
    need = 1, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + need >= text.size()) return 0;  // the sequence runs past the end
  for (size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr unsigned long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

inline bool wellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `text` with every byte at which no well-formed sequence starts replaced by U+FFFD.
inline std::string withReplacements(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace fuzz
