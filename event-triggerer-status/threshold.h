// Seconds as the status program's options take them, and a threshold of the check: a range of
// them in the syntax that monitoring plugins take for -w and -c. "10" alerts outside 0..10,
// "10:" below 10, "~:10" above 10, "10:20" outside 10..20, and "@10:20" inside 10..20 (ends
// included); each number is whole seconds ("120") or a duration that comes to whole seconds
// ("2m", "1h30m").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace et {

// Seconds as the options take them: digits alone ("120"), or a duration in the syntax of
// DELAY_COLLECTING_EVENTS that comes to whole seconds ("2m").
std::optional<int64_t> parseSeconds(std::string_view text);

struct ThresholdRange {
  std::optional<int64_t> start = 0;  // nothing: no lower end ("~")
  std::optional<int64_t> end;        // nothing: no upper end ("10:")
  bool inside = false;               // "@": alert inside the range rather than outside it

  // Whether `value` calls for the threshold's verdict.
  bool alerts(int64_t value) const;
};

// The range that `text` writes, or nothing when it is not one (a lower end above the upper one
// included).
std::optional<ThresholdRange> parseThresholdRange(std::string_view text);

// The range in the same syntax, in seconds, as performance data carry it: "120", "120:",
// "~:120", "@10:20".
std::string formatThresholdRange(const ThresholdRange& range);

// Whether some value of 0 or more (an age; the ranges' numbers are never negative) alerts
// `critical` without alerting `warning`: the warning range reaches beyond the critical one, so
// that such a value passes straight from OK to CRITICAL.
bool reachesBeyond(const ThresholdRange& warning, const ThresholdRange& critical);

}  // namespace et
