// Frames for any event name, target name and window, sent through a real Unix stream socket:
// the length prefix matches the message, the message is JSON with its members in their fixed
// order and no whitespace between tokens, and its Base64 body decodes to the JSON of the
// window and the target. Names that are not UTF-8 come out with U+FFFD in place of each bad
// byte.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer/trigger_event.h"
#include "fuzz/utf8.h"
#include "nlohmann/json.hpp"

namespace {

[[noreturn]] void failCheck(const char* what, std::string_view detail) {
  std::fprintf(stderr, "check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A listening socket in a private temporary folder, for the whole fuzzing process.
class Service {
 public:
  Service() {
    char dir[] = "/tmp/et-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) failCheck("mkdtemp", std::strerror(errno));
    dir_ = dir;
    path_ = dir_ + "/event.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
      failCheck("listen", std::strerror(errno));
    }
  }
  ~Service() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

  // The bytes of the connection that the last send left queued, up to its end.
  std::string take() {
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) failCheck("accept", std::strerror(errno));
    std::string data;
    char buf[4096];
    for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        failCheck("read", std::strerror(errno));
      }
      data.append(buf, static_cast<size_t>(n));
    }
    ::close(conn);
    return data;
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// Strict Base64 (RFC 4648, section 4): whole groups of four, "=" only to fill out the last
// one, and no stray bits in the last character.
bool decodeBase64(std::string_view text, std::string& out) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text.substr(0, text.size() - pad)) {
    const size_t digit = kAlphabet.find(c);
    if (digit == std::string_view::npos) return false;
    buffer = (buffer << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return (buffer & ((1u << bits) - 1)) == 0;
}

// No whitespace outside strings, and none of the characters that are always escaped anywhere.
void checkTokens(std::string_view message) {
  bool inString = false;
  for (size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c < 0x20) failCheck("a control character is escaped", message);
    if (c == '<' || c == '>' || c == '&') failCheck("< > & are escaped", message);
    if (message.substr(i, 3) == "\xE2\x80\xA8" || message.substr(i, 3) == "\xE2\x80\xA9") {
      failCheck("U+2028 and U+2029 are escaped", message);
    }
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ') {
      failCheck("no space between tokens", message);
    }
  }
}

std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items())
    out.push_back(item.key());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  FuzzedDataProvider in(data, size);
  const int64_t start = in.ConsumeIntegral<int64_t>();
  const int64_t end = in.ConsumeIntegral<int64_t>();
  const std::string event = in.ConsumeRandomLengthString(size);
  const std::string target = in.ConsumeRemainingBytesAsString();

  if (et::Status sent = et::triggerEvent(service.path(), event, target, start, end); !sent) {
    failCheck("the frame is sent", sent.error().text());
  }
  const std::string frame = service.take();
  if (frame.size() < 4) failCheck("a length prefix", frame);
  uint32_t length = 0;
  for (int k = 0; k < 4; ++k)
    length = (length << 8) | static_cast<unsigned char>(frame[k]);
  const std::string_view message = std::string_view(frame).substr(4);
  if (length != message.size()) failCheck("the prefix is the message length", frame);
  if (message != et::encodeEventMessage(event, target, start, end)) {
    failCheck("the frame carries the encoded message", frame);
  }
  checkTokens(message);

  try {
    const auto json = nlohmann::ordered_json::parse(message);
    if (keys(json) != std::vector<std::string>{"event_id", "user", "body"}) {
      failCheck("the message's members", message);
    }
    if (json["event_id"] != fuzz::withReplacements(event)) failCheck("the event name", message);
    if (json["user"] != "") failCheck("an empty user", message);
    std::string body;
    if (!decodeBase64(json["body"].get<std::string>(), body)) failCheck("Base64 body", message);
    checkTokens(body);
    const auto bodyJson = nlohmann::ordered_json::parse(body);
    if (keys(bodyJson) != std::vector<std::string>{"period_finished", "period_started", "target"}) {
      failCheck("the body's members in name order", body);
    }
    if (bodyJson["period_finished"].get<int64_t>() != end ||
        bodyJson["period_started"].get<int64_t>() != start) {
      failCheck("the window", body);
    }
    if (bodyJson["target"] != fuzz::withReplacements(target)) failCheck("the target name", body);
  } catch (const nlohmann::json::exception& e) {
    failCheck(e.what(), message);
  }
  return 0;
}
