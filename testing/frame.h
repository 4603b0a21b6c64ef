// Test support: one frame of the event service's protocol as a test reads it. A frame is a
// four-byte big-endian length and the message, a JSON text whose "body" is the Base64 of a
// second JSON text; decodeFrame takes both apart so that a test compares fields, not bytes.
// It owns nothing but the decoding, and never throws.
#pragma once

#include <cstdint>
#include <string>

namespace et::test {

// One frame as the event service received it.
struct Frame {
  uint32_t length = 0;  // the four-byte prefix
  std::string message;  // the bytes after it
  std::string event;    // "event_id" of the message
  std::string user;     // "user"
  std::string body;     // the Base64-decoded "body"
  std::string target;   // fields of the body
  int64_t periodStarted = 0;
  int64_t periodFinished = 0;
  bool wellFormed = false;  // length matched, message and body parsed
};

// The frame that `bytes`, all that one connection carried, hold; the fields that could be read
// before the first fault are filled, and wellFormed says whether there was none.
Frame decodeFrame(const std::string& bytes);

}  // namespace et::test
