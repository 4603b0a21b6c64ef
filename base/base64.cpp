#include "base/base64.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace et {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  // Written through a pointer into room made first: appending character by character checks
  // the string's capacity each time, which cost more than the encoding.
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  size_t i = 0;
  for (; bytes.size() - i >= 3; i += 3) {
    const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[group >> 12 & 0x3F];
    to[2] = kAlphabet[group >> 6 & 0x3F];
    to[3] = kAlphabet[group & 0x3F];
    to += 4;
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  const uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  to[0] = kAlphabet[group >> 18];
  to[1] = kAlphabet[group >> 12 & 0x3F];
  to[2] = rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
  to[3] = '=';
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned group = 0;  // sextets collected in the current group of four
  unsigned bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '=') {
      // Padding fills out the last group only: two or three sextets, then "=" to four.
      if (group < 2 || group + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<unsigned>(v);
    if (++group == 4) {
      out.push_back(static_cast<char>(bits >> 16 & 0xFF));
      out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      group = 0;
      bits = 0;
    }
  }
  if (group == 0) return padding == 0 ? std::optional(out) : std::nullopt;
  if (group + padding != 4) return std::nullopt;
  if (group == 2) {
    out.push_back(static_cast<char>(bits >> 4 & 0xFF));
  } else {
    out.push_back(static_cast<char>(bits >> 10 & 0xFF));
    out.push_back(static_cast<char>(bits >> 2 & 0xFF));
  }
  return out;
}

}  // namespace et
