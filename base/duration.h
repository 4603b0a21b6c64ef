// The duration syntax of DELAY_COLLECTING_EVENTS: an optional sign, then "0" or groups of a
// decimal number and a unit (ns, us, µs, μs, ms, s, m, h), such as "5m" or "1h30m" or "1.5s";
// and the short form in which durations are shown to people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace et {

// The duration in nanoseconds, or nothing when the text is not a valid duration.
std::optional<int64_t> parseDuration(std::string_view text);

// `seconds` as days, hours, minutes and seconds, leaving out the units that are zero: "0s",
// "45s", "10m", "1h30m", "2d5s", and "-5m" for a negative one. Days are for people only: the
// syntax above has no "d".
std::string formatSeconds(int64_t seconds);

// `ns` in the same form, a fraction of a second written as decimals of the seconds: "5m",
// "1.5s", "1m0.25s", "0.000000001s".
std::string formatNanoseconds(int64_t ns);

}  // namespace et
