#include "reporter/event.h"

#include <signal.h>
#include <sys/random.h>

#include <cstdio>

#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "reporter/constants.h"
#include "reporter/signal_names.h"

namespace reporter {

namespace {

using nlohmann::json;

std::string hexAddress(uint64_t address) {
  return fmt::format("{:#x}", address);
}

// Frames oldest first. Every address but an activation's is a return address, which the
// service must move back into the call before looking it up.
json stacktrace(const std::vector<Frame>& frames) {
  json list = json::array();
  for (const Frame& frame : frames) {
    json entry = {{"instruction_addr", hexAddress(frame.instructionAddress)},
                  {"in_app", frame.inApp}};
    if (!frame.function.empty()) entry["function"] = frame.function;
    if (!frame.filename.empty()) entry["filename"] = frame.filename;
    if (frame.lineno > 0) entry["lineno"] = frame.lineno;
    if (!frame.package.empty()) entry["package"] = frame.package;
    list.push_back(std::move(entry));
  }
  const bool crashingIsActivation = !frames.empty() && frames.back().activation;
  return json{{"frames", std::move(list)},
              {"instruction_addr_adjustment", crashingIsActivation ? "all_but_first" : "all"}};
}

json osContext(const OsInfo& os) {
  json context = {{"type", "os"}};
  const auto put = [&context](const char* key, const std::string& value) {
    if (!value.empty()) context[key] = value;
  };
  put("name", os.name);
  put("version", os.version);
  put("build", os.build);
  put("kernel_version", os.kernelVersion);
  put("distribution_name", os.distributionName);
  put("distribution_version", os.distributionVersion);
  put("distribution_pretty_name", os.distributionPrettyName);
  return context;
}

json deviceContext(const OsInfo& os) {
  json context = {{"type", "device"}};
  if (!os.machine.empty()) context["arch"] = os.machine;
  return context;
}

json debugMeta(const std::vector<DebugImage>& images) {
  json list = json::array();
  for (const DebugImage& image : images) {
    json entry = {{"type", "elf"},
                  {"code_file", image.codeFile},
                  {"image_addr", hexAddress(image.imageAddress)},
                  {"image_size", image.imageSize}};
    if (!image.buildId.empty()) {
      entry["code_id"] = image.buildId;
      entry["debug_id"] = debugIdFromBuildId(image.buildId);
    }
    list.push_back(std::move(entry));
  }
  return json{{"images", std::move(list)}};
}

}  // namespace

// The first 16 bytes of the build id as a little-endian GUID: the first three groups are
// byte-swapped, as the service expects for ELF modules.
std::string debugIdFromBuildId(std::string_view buildIdHex) {
  std::string bytes(32, '0');
  for (size_t i = 0; i < bytes.size() && i < buildIdHex.size(); ++i)
    bytes[i] = buildIdHex[i];
  const auto byteAt = [&bytes](int i) { return bytes.substr(static_cast<size_t>(i) * 2, 2); };
  std::string id;
  for (const int i : {3, 2, 1, 0})
    id += byteAt(i);
  id += '-';
  id += byteAt(5) + byteAt(4) + '-' + byteAt(7) + byteAt(6) + '-';
  for (int i = 8; i < 10; ++i)
    id += byteAt(i);
  id += '-';
  for (int i = 10; i < 16; ++i)
    id += byteAt(i);
  return id;
}

json buildEvent(const CrashRecord& crash, const std::vector<Frame>& frames,
                const EventContext& context) {
  json event = {
      {"event_id", context.eventId},
      {"timestamp", rfc3339(crash.when)},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", context.release},
      {"server_name", context.serverName},
      {"sdk", {{"name", kReporterName}, {"version", kReporterVersion}}},
      {"contexts", {{"os", osContext(context.os)}, {"device", deviceContext(context.os)}}},
      {"debug_meta", debugMeta(context.images)},
  };
  if (!context.environment.empty()) event["environment"] = context.environment;

  switch (crash.kind) {
    case CrashRecord::Kind::Exception:
      event["exception"] = {
          {"values", json::array({{{"type", crash.type},
                                   {"value", crash.value},
                                   {"thread_id", crash.tid},
                                   {"mechanism", {{"type", "terminate"}, {"handled", false}}},
                                   {"stacktrace", stacktrace(frames)}}})}};
      break;
    case CrashRecord::Kind::Message:
      event["message"] = {{"formatted", crash.value}};
      event["threads"] = {{"values", json::array({{{"id", crash.tid},
                                                   {"crashed", true},
                                                   {"current", true},
                                                   {"stacktrace", stacktrace(frames)}}})}};
      break;
    case CrashRecord::Kind::Signal: {
      const std::string name(signalName(crash.signal));
      json signalMeta = {{"name", name}, {"number", crash.signal}, {"code", crash.signalCode}};
      if (const std::string_view code = signalCodeName(crash.signal, crash.signalCode);
          !code.empty()) {
        signalMeta["code_name"] = code;
      }
      json mechanism = {{"type", "signalhandler"},
                        {"synthetic", true},
                        {"handled", false},
                        {"meta", {{"signal", std::move(signalMeta)}}}};
      // A sent signal's si_addr is not an address: the union holds the sender's process id.
      if (isFaultCode(crash.signalCode)) {
        mechanism["data"] = {{"fault_address", hexAddress(crash.faultAddress)}};
      }
      event["exception"] = {{"values", json::array({{{"type", name},
                                                     {"value", signalDescription(crash.signal)},
                                                     {"thread_id", crash.tid},
                                                     {"mechanism", std::move(mechanism)},
                                                     {"stacktrace", stacktrace(frames)}}})}};
      break;
    }
  }
  return event;
}

std::string buildEnvelope(std::string_view eventId, std::string_view dsn, std::string_view sentAt,
                          std::string_view payload) {
  const json header = {{"event_id", eventId},
                       {"dsn", dsn},
                       {"sent_at", sentAt},
                       {"sdk", {{"name", kReporterName}, {"version", kReporterVersion}}}};
  const json item = {{"type", "event"}, {"length", payload.size()}};
  constexpr auto kReplace = json::error_handler_t::replace;
  std::string envelope = header.dump(-1, ' ', false, kReplace);
  envelope += '\n';
  envelope += item.dump(-1, ' ', false, kReplace);
  envelope += '\n';
  envelope.append(payload);
  envelope += '\n';
  return envelope;
}

std::string newEventId() {
  unsigned char bytes[16] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string id;
  for (const unsigned char byte : bytes)
    id += fmt::format("{:02x}", byte);
  return id;
}

std::string rfc3339(const timespec& time) {
  tm utc{};
  ::gmtime_r(&time.tv_sec, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     time.tv_nsec / 1000);
}

}  // namespace reporter
