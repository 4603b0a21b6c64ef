/*
 * Reads and writes the -w/-c threshold ranges in whole seconds and checks a warning range against
 * a critical one. parseSeconds takes plain digits directly or converts parseDuration's
 * nanoseconds, and parseThresholdRange uses it for both ends of a ThresholdRange, which alerts
 * then tests values against. formatThresholdRange writes the shortest text that parses back to the
 * same range, and reachesBeyond compares the two ranges on a few probe values.
 */
#include "event-triggerer-status/threshold.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/clock.h"
#include "base/duration.h"

namespace et {

std::optional<int64_t> parseSeconds(std::string_view text) {
  // Leading zeros are accepted ("0120" is 120), and a number past int64 makes from_chars fail, so
  // it is refused.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seconds;
  }
  const std::optional<int64_t> ns = parseDuration(text);
  // A signed duration such as "+20s" comes through here; negatives and fractions of a second
  // ("1.5s") are refused, while "1.5m" gives 90.
  if (!ns || *ns < 0 || *ns % kNsPerSec != 0) return std::nullopt;
  return *ns / kNsPerSec;
}

bool ThresholdRange::alerts(int64_t value) const {
  const bool within = (!start || value >= *start) && (!end || value <= *end);
  return inside ? within : !within;
}

std::optional<ThresholdRange> parseThresholdRange(std::string_view text) {
  ThresholdRange range;
  if (text.starts_with('@')) {
    range.inside = true;
    text.remove_prefix(1);
  }
  // Without a colon the whole text is the upper end and start keeps its default 0, so "10" means
  // 0..10; "10:" returns below with no upper end.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view start = text.substr(0, colon);
    if (start == "~") {
      range.start.reset();
    } else if (!(range.start = parseSeconds(start))) {
      return std::nullopt;
    }
    text.remove_prefix(colon + 1);
    if (text.empty()) return range;
  }
  if (!(range.end = parseSeconds(text))) return std::nullopt;
  if (range.start && *range.start > *range.end) return std::nullopt;
  return range;
}

std::string formatThresholdRange(const ThresholdRange& range) {
  std::string out = range.inside ? "@" : "";
  if (!range.start) {
    out += "~:";
  } else if (*range.start != 0 || !range.end) {
    out += std::to_string(*range.start) + ':';
  }
  if (range.end) out += std::to_string(*range.end);
  return out;
}

bool reachesBeyond(const ThresholdRange& warning, const ThresholdRange& critical) {
  // Both ranges alert on unions of intervals whose ends are theirs, so whether a value alerts
  // one and not the other changes only across an end: a value at each end and on each side of
  // it, and the two extremes, stand for all the others.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t probes[14] = {0, kMax};
  size_t count = 2;
  for (const std::optional<int64_t>& end :
       {warning.start, warning.end, critical.start, critical.end}) {
    if (!end) continue;
    // Clamping at 0 and kMax keeps every probe in range without overflow; two extremes plus three
    // probes for each of four ends fill the fourteen slots.
    for (const int64_t probe : {*end == 0 ? 0 : *end - 1, *end, *end == kMax ? kMax : *end + 1})
      probes[count++] = probe;
  }
  for (size_t i = 0; i < count; ++i) {
    if (critical.alerts(probes[i]) && !warning.alerts(probes[i])) return true;
  }
  return false;
}

}  // namespace et
