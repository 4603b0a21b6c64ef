// Base64 as RFC 4648, section 4, defines it: the standard alphabet, the last group filled out
// with "=". The encoder writes no line breaks; the decoder skips CR and LF, which text wrapped
// over several lines (a YAML block scalar) carries between the groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace et {

// Appends the Base64 text of `bytes` to `out`.
void appendBase64(std::string& out, std::string_view bytes);

// The bytes that `text` encodes; nothing when it is not valid Base64 (a character outside the
// alphabet, a group left short, padding anywhere but at the end).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace et
