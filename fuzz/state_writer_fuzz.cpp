// States built from the fuzz input (names from a list of YAML's awkward spellings and from raw
// bytes, times over the whole signed 64-bit range) are written and must read back identical.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/state_checks.h"
#include "store/last_trigger_writer.h"

namespace {

// Names whose bare text YAML would read as something else, or that the plain style cannot
// hold; a generated name may be one of these, or contain one.
const std::string_view kAwkward[] = {
    "",
    "~",
    "null",
    "NULL",
    "yes",
    "No",
    "on",
    "y",
    "<<",
    "=",
    "1",
    "-1",
    "0x1F",
    "0o17",
    "0b101",
    "1_000",
    "1e3",
    ".5",
    ".inf",
    "-.Inf",
    ".NaN",
    "1:30",
    "-1:30:00",
    "190:20:30.15",
    "2001-12-14",
    "2001-12-14t21:59:43.10-05:00",
    "---",
    "...",
    "- a",
    "? a",
    ": a",
    "-",
    "?",
    ":",
    "a: b",
    "a:",
    "a #b",
    "#a",
    " a",
    "a ",
    "!a",
    "&a",
    "*a",
    "|",
    ">",
    "%YAML",
    "@a",
    "`a",
    "'a'",
    "\"a\"",
    "[a]",
    "{a}",
    "a,b",
    "\\",
    "\n",
    "a\nb",
    "\r\n",
    "\t",
    "\x7f",
    "\xc2\x85",
    "\xe2\x80\xa8",
    "\xe2\x80\xa9",
    "\xef\xbb\xbf",
    "\xef\xbf\xbe",
    "\xc2\xa0",
    "\xed\x9f\xbf",
    "\xee\x80\x80",
    "\xf0\x9f\x98\x80",
    "\xc3\xa9",
    "SCRIPT_BLOCKED",
    "ADMIN",
    "SCRIPT",
    "REALTIME_MALWARE_FOUND",
};

std::string name(FuzzedDataProvider& in) {
  std::string out;
  const int parts = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < parts; ++i) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        out += kAwkward[in.ConsumeIntegralInRange<size_t>(0, std::size(kAwkward) - 1)];
        break;
      case 1:
        out += in.ConsumeRandomLengthString(16);
        break;
      case 2:
        // Past the length at which the writer switches to the explicit-key form.
        out.append(in.ConsumeIntegralInRange<size_t>(120, 140), 'x');
        break;
      default:
        out.push_back('\0');
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  et::lastTrigger state;
  const int events = in.ConsumeIntegralInRange(0, 6);
  for (int e = 0; e < events; ++e) {
    std::string event = name(in);
    std::optional<et::targetTimes> targets;
    const int count = in.ConsumeIntegralInRange(-1, 5);  // -1: no target map
    if (count >= 0) {
      targets.emplace();
      for (int t = 0; t < count; ++t) {
        std::string target = name(in);
        (*targets)[std::move(target)] = in.ConsumeIntegral<int64_t>();
      }
    }
    state[std::move(event)] = std::move(targets);
  }
  fuzz::checkRoundTrip(state);
  return 0;
}
