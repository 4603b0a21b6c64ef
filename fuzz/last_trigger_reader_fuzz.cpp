// Any text as the state file. Decoding ends with a state or an error, never a crash; and a state
// that was read is written and read back unchanged, and written the second time to the same
// text, so that no run can turn a file it accepted into one that the next run refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/state_checks.h"
#include "store/last_trigger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const et::Result<et::lastTrigger> state = et::decodeLastTrigger(text);
  if (!state) {
    if (!state.error().text().starts_with("yaml: ")) std::abort();
    return 0;
  }
  fuzz::checkRoundTrip(*state);
  return 0;
}
