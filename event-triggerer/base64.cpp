/*
 * Encodes bytes as Base64: each full group of three bytes becomes four 6-bit indexes into
 * kAlphabet, and one or two trailing bytes are zero-filled into a last group whose missing
 * characters are written as "=".
 */
#include "event-triggerer/base64.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace et {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  // Reserves exactly four characters per started group of three.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; bytes.size() - i >= 3; i += 3) {
    const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One trailing byte 0xFF gives indexes 63 and 48, so "/w==".
  const uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out.push_back(kAlphabet[group >> 18]);
  out.push_back(kAlphabet[group >> 12 & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
  out.push_back('=');
}

}  // namespace et
