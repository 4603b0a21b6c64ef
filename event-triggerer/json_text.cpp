/*
 * Appends JSON text to a caller's string. Strings are scanned once: bytes that need no escape are
 * copied in runs, and an escape is written wherever asciiEscape or the UTF-8 check asks for one.
 * Integers go through std::to_chars.
 */
#include "event-triggerer/json_text.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace et {
namespace {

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
      size_t next = i;
      bool valid;
      const char32_t cp = decodeUtf8(text, next, valid);
      // The span that decodeUtf8 consumed is escaped or copied whole; the tests expect one
      // replacement for each byte that starts no valid sequence.
      length = next - i;
      if (!valid) {
        escape = "\\ufffd";
      } else if (cp == 0x2028 || cp == 0x2029) {
        escape = cp == 0x2028 ? "\\u2028" : "\\u2029";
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
  // Twenty characters fit INT64_MIN, the longest value, so to_chars always has room.
  char digits[20];  // "-9223372036854775808"
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

}  // namespace et
