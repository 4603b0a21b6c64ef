// ASCII character classes that do not depend on the locale (the program never sets one, but
// <cctype> would still read it on every call).
#pragma once

#include <string_view>

namespace et {

inline bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

inline bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A non-empty text of ASCII digits only.
inline bool isAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

}  // namespace et
