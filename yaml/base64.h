// Base64 decoding of !!binary scalars: the RFC 4648 standard alphabet with "=" padding; the
// line breaks of a block scalar are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yaml {

// Nothing when `text` is not valid Base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace yaml
