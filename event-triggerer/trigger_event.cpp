#include "event-triggerer/trigger_event.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/json_text.h"
#include "event-triggerer/unix_stream.h"
#include "fmt/format.h"

namespace et {
namespace {

constexpr size_t kLengthPrefixSize = 4;

// Appends the message to `out`. The body's members come in the order of their names, the
// message's in the order the service reads them.
void appendEventMessage(std::string& out, std::string_view event, std::string_view target,
                        int64_t windowStart, int64_t windowEnd) {
  std::string body;
  body.reserve(64 + target.size());
  body.append(R"({"period_finished":)");
  appendJsonInt(body, windowEnd);
  body.append(R"(,"period_started":)");
  appendJsonInt(body, windowStart);
  body.append(R"(,"target":)");
  appendJsonString(body, target);
  body.push_back('}');

  out.reserve(out.size() + 48 + event.size() + (body.size() + 2) / 3 * 4);
  out.append(R"({"event_id":)");
  appendJsonString(out, event);
  out.append(R"(,"user":"","body":")");
  appendBase64(out, body);  // Base64 needs no escapes
  out.append(R"("})");
}

}  // namespace

std::string encodeEventMessage(std::string_view event, std::string_view target, int64_t windowStart,
                               int64_t windowEnd) {
  std::string message;
  appendEventMessage(message, event, target, windowStart, windowEnd);
  return message;
}

Status checkEventSize(uint64_t messageSize) {
  if (messageSize > UINT32_MAX)
    return fail(fmt::format("event size {} exceeds uint32 max", messageSize));
  return {};
}

Status triggerEvent(std::string_view socketPath, std::string_view event, std::string_view target,
                    int64_t windowStart, int64_t windowEnd) {
  // The whole frame is built before connecting, the length prefix filled in last, so that it
  // goes to the system in one write.
  std::string frame(kLengthPrefixSize, '\0');
  appendEventMessage(frame, event, target, windowStart, windowEnd);
  const uint64_t size = frame.size() - kLengthPrefixSize;
  if (Status fits = checkEventSize(size); !fits) return fits;
  for (size_t k = 0; k < kLengthPrefixSize; ++k) {
    frame[k] = static_cast<char>(size >> (8 * (kLengthPrefixSize - 1 - k)) & 0xFF);
  }
  return sendOverUnixStream(socketPath, frame, kEventTimeoutNs);
}

}  // namespace et
