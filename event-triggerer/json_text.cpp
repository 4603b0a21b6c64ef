#include "event-triggerer/json_text.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace et {
namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at text[i] with a byte of 0x80 or
// more, or 0 when none starts there. Valid means the shortest form of a code point up to
// U+10FFFF that is not a surrogate; the narrowed ranges of the second byte rule out the
// overlong forms, the surrogates and code points past U+10FFFF.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte(i + k))) return 0;
  }
  return length;
}

constexpr char kHex[] = "0123456789abcdef";

// The escape of an ASCII byte, or an empty view when it is copied unchanged.
std::string_view asciiEscape(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
    case '>':
    case '&':
      break;
    default:
      if (c >= 0x20) return {};
  }
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = kHex[c >> 4];
  buffer[5] = kHex[c & 0xF];
  return {buffer, 6};
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes that need no escape are copied in runs, from `copied` up to the current byte.
  size_t copied = 0;
  size_t i = 0;
  char buffer[6];
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    size_t length = 1;
    if (c < 0x80) {
      escape = asciiEscape(c, buffer);
    } else {
      length = utf8SequenceLength(text, i);
      if (length == 0) {
        escape = "\\ufffd";
        length = 1;
      } else if (length == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        escape = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      }
    }
    if (!escape.empty()) {
      out.append(text, copied, i - copied);
      out.append(escape);
      copied = i + length;
    }
    i += length;
  }
  out.append(text, copied, text.size() - copied);
  out.push_back('"');
}

void appendJsonInt(std::string& out, int64_t value) {
  char digits[20];  // "-9223372036854775808"
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

}  // namespace et
