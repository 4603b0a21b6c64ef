// The JSON text of event messages, written byte for byte the same on every run: strings with
// a fixed escape table that also hides "<", ">", "&", U+2028 and U+2029 and replaces every
// byte that begins no valid UTF-8 sequence, and integers in plain decimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace et {

// Appends `text` to `out` as a JSON string, double quotes included.
void appendJsonString(std::string& out, std::string_view text);

// Appends `value` in decimal digits, with a leading "-" when it is negative.
void appendJsonInt(std::string& out, int64_t value);

}  // namespace et
