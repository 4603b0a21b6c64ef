// Delivery of one trigger to the local event service: one new Unix stream connection to the
// event socket carrying one frame (a four-byte big-endian length, then the JSON message), then
// closed. Nothing is read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// The JSON message naming the event, with the Base64 of the body naming the target and window.
std::string encodeEventMessage(std::string_view event, std::string_view target, int64_t windowStart,
                               int64_t windowEnd);

// Fails with "event size N exceeds uint32 max" for a message too long for the length prefix.
Status checkEventSize(uint64_t messageSize);

// Sends one frame to the socket at `socketPath` (the command passes kEventSocketPath).
Status triggerEvent(std::string_view socketPath, std::string_view event, std::string_view target,
                    int64_t windowStart, int64_t windowEnd);

}  // namespace et
