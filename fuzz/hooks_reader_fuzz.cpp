// Any text as the hook rules file: decoding ends with rules or with one of the reader's error
// texts, never with a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "event-triggerer/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const et::Result<et::config> rules = et::decodeConfig(text);
  if (!rules) {
    // Every failure of the reader is the YAML layer's, or the file without a document.
    const std::string& error = rules.error().text();
    if (error != "EOF" && !error.starts_with("yaml: ")) std::abort();
  }
  return 0;
}
