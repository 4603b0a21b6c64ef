// The duration syntax of DELAY_COLLECTING_EVENTS: an optional sign, then "0" or groups of a
// decimal number and a unit (ns, us, µs, μs, ms, s, m, h), such as "5m" or "1h30m" or "1.5s".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace et {

// The duration in nanoseconds, or nothing when the text is not a valid duration.
std::optional<int64_t> parseDuration(std::string_view text);

}  // namespace et
