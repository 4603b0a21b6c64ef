// Checks shared by the fuzz targets of the state file: every state is written as the
// file's fixed layout says, and reads back unchanged. A failed check aborts, which
// libFuzzer reports as a finding together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/utf8.h"
#include "store/last_trigger_writer.h"

namespace fuzz {

[[noreturn]] inline void failCheck(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// An event read as null has no target map; it is written as an empty one and reads back so.
inline et::lastTrigger withEmptyMaps(const et::lastTrigger& state) {
  et::lastTrigger out = state;
  for (auto& [event, targets] : out) {
    if (!targets) targets.emplace();
  }
  return out;
}

inline void checkLayout(std::string_view text) {
  if (text.empty() || text.back() != '\n') failCheck("the text ends with a line feed", text);
  if (text.size() >= 2 && text[text.size() - 2] == '\n') failCheck("one final line feed", text);
  if (text.starts_with("---")) failCheck("no document start marker", text);
  if (text.starts_with("\xEF\xBB\xBF")) failCheck("no byte-order mark", text);
  if (text.find('\r') != std::string_view::npos) failCheck("no carriage return", text);
  if (!wellFormedUtf8(text)) failCheck("the text is UTF-8", text);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (text.substr(start, end - start) == "...") failCheck("no document end marker", text);
    start = end + 1;
  }
}

// Writes `state`, reads the text back and writes that again.
inline void checkRoundTrip(const et::lastTrigger& state) {
  const et::Result<std::string> text = et::encodeLastTrigger(state);
  // Every state is written: a name that no UTF-8 text can carry as a !!binary key.
  if (!text) failCheck("a state was refused", text.error().text());
  checkLayout(*text);
  // Written without libyaml's emitter where every name is bare, and then byte for byte as the
  // emitter writes it.
  const et::Result<std::string> emitted = et::emitLastTrigger(state);
  if (!emitted || *emitted != *text) failCheck("the text is the emitter's", *text);
  const et::Result<et::lastTrigger> back = et::decodeLastTrigger(*text);
  if (!back) failCheck("the written text reads back", back.error().text() + "\n" + *text);
  if (*back != withEmptyMaps(state)) failCheck("the state reads back unchanged", *text);
  const et::Result<std::string> again = et::encodeLastTrigger(*back);
  if (!again || *again != *text) failCheck("a second write gives the same text", *text);
}

}  // namespace fuzz
