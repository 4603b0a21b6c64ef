// Decoding UTF-8 one code point at a time, the one decoder for every text the system reads or
// writes: the state file's names, the event message's JSON strings, the YAML reader's error
// offsets. A byte that does not begin a well-formed sequence reads as U+FFFD and is consumed
// alone, so that every byte string has exactly one decoding.
#pragma once

#include <cstddef>
#include <string_view>

namespace et {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The length of the sequence that `lead` announces by its high bits: 1 for ASCII, 2 to 4 for
// 110xxxxx, 1110xxxx and 11110xxx, 0 for a continuation byte or 11111xxx. It says nothing about
// whether the sequence is well formed (C0 announces two bytes but never begins a valid one).
inline size_t utf8LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes the code point that starts at text[pos] and moves pos past it. A well-formed
// sequence is the shortest form of a code point up to U+10FFFF that is not a surrogate; any
// other byte reads as U+FFFD and is consumed alone. `valid` tells which case it was.
inline char32_t decodeUtf8(std::string_view text, size_t& pos, bool& valid) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  valid = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  static constexpr char32_t kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  const size_t length = utf8LeadLength(lead);
  if (length >= 2 && length <= text.size() - pos) {
    char32_t cp = lead & kLeadBits[length];
    size_t i = 1;
    for (; i < length && (byte(pos + i) & 0xC0) == 0x80; ++i)
      cp = (cp << 6) | (byte(pos + i) & 0x3F);
    if (i == length && cp >= kShortest[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      pos += length;
      return cp;
    }
  }
  valid = false;
  ++pos;
  return kReplacementChar;
}

inline char32_t decodeUtf8(std::string_view text, size_t& pos) {
  bool valid;
  return decodeUtf8(text, pos, valid);
}

inline bool isValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    bool valid;
    decodeUtf8(text, pos, valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace et
