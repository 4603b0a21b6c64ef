/*
 * Splits the bytes one connection carried into the length prefix, the JSON message and its
 * Base64-decoded JSON body, filling a Frame field by field. The first check that fails stops the
 * decoding, and wellFormed stays false.
 */
#include "testing/frame.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/base64.h"
#include "nlohmann/json.hpp"

namespace et::test {

Frame decodeFrame(const std::string& bytes) {
  Frame f;
  if (bytes.size() < 4) return f;
  f.length = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
             (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
             (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
             static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
  f.message = bytes.substr(4);
  // The prefix must equal the rest exactly, so trailing bytes or a second frame fail here.
  if (f.length != f.message.size()) return f;
  // parse, at and get throw on text that is no JSON, on a missing key or on a wrong type. The
  // catch keeps the fields already filled.
  try {
    const auto message = nlohmann::json::parse(f.message);
    f.event = message.at("event_id").get<std::string>();
    f.user = message.at("user").get<std::string>();
    std::optional<std::string> body64 = decodeBase64(message.at("body").get<std::string>());
    if (!body64) return f;
    f.body = std::move(*body64);
    const auto body = nlohmann::json::parse(f.body);
    f.target = body.at("target").get<std::string>();
    f.periodStarted = body.at("period_started").get<int64_t>();
    f.periodFinished = body.at("period_finished").get<int64_t>();
    f.wellFormed = true;
  } catch (const std::exception&) {
  }
  return f;
}

}  // namespace et::test
