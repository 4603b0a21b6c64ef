// Base64 text of a byte string as RFC 4648, section 4, gives it: the standard alphabet, the
// last group filled out with "=", no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace et {

// Appends the Base64 text of `bytes` to `out`.
void appendBase64(std::string& out, std::string_view bytes);

}  // namespace et
