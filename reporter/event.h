// A crash as the reporting service reads it: the event JSON built from a crash record and what
// the worker gathered about the process, and the envelope that carries it. Pure functions of
// their inputs, so tests can check every field.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json_fwd.hpp"
#include "reporter/crash_record.h"

namespace reporter {

// One stack frame, already symbolized as far as the debug information allowed.
struct Frame {
  uintptr_t instructionAddress = 0;
  std::string function;  // demangled; empty when unknown
  std::string filename;  // empty when there is no line information
  int lineno = 0;        // 0 when unknown
  std::string package;   // code file of the image that holds the address
  bool inApp = false;
  // The address is the instruction being executed (the innermost frame of a signal, or the
  // point where registers were saved) rather than a return address, which points past a call.
  bool activation = false;

  // The address that names the frame's code: the call itself for a return address.
  uintptr_t codeAddress() const {
    return activation || instructionAddress == 0 ? instructionAddress : instructionAddress - 1;
  }
};

// One loaded ELF module, for symbolication on the server.
struct DebugImage {
  std::string codeFile;
  uintptr_t imageAddress = 0;
  uint64_t imageSize = 0;
  std::string buildId;  // GNU build id in lowercase hex; empty when the module has none
};

struct OsInfo {
  std::string name;                    // uname sysname
  std::string version;                 // the version number that begins the kernel release
  std::string build;                   // the rest of the kernel release ("13-amd64")
  std::string kernelVersion;           // sysname, release, version and machine, as uname -srvm
  std::string machine;                 // uname machine, the device's architecture
  std::string distributionName;        // os-release ID
  std::string distributionVersion;     // os-release VERSION_ID
  std::string distributionPrettyName;  // os-release PRETTY_NAME
};

// What every report carries besides the crash itself.
struct EventContext {
  std::string eventId;  // 32 lowercase hex digits
  std::string release;
  std::string environment;  // omitted when empty
  std::string serverName;
  OsInfo os;
  std::vector<DebugImage> images;
};

// The event for `crash` with its stack `frames`, oldest first.
nlohmann::json buildEvent(const CrashRecord& crash, const std::vector<Frame>& frames,
                          const EventContext& context);

// The envelope: header line, item header line, payload and a final line feed.
std::string buildEnvelope(std::string_view eventId, std::string_view dsn, std::string_view sentAt,
                          std::string_view payload);

// The debug id of an ELF module from its build id (hex): the first 16 bytes as a dashed GUID
// whose first three groups are byte-swapped; a shorter build id is padded with zeros.
std::string debugIdFromBuildId(std::string_view buildIdHex);

// A new random (version 4) UUID as 32 lowercase hex digits.
std::string newEventId();

// "2024-05-06T07:08:09.123456Z"
std::string rfc3339(const timespec& time);

}  // namespace reporter
