// What the status program's tests share: a fixed clock, hook rules and states from their YAML
// text, and the sources of a report at the command's fixed paths.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "base/clock.h"
#include "event-triggerer-status/report.h"
#include "event-triggerer/config.h"
#include "store/last_trigger.h"

namespace et::status_test {

inline constexpr int64_t kSec = 1'000'000'000;
inline constexpr int64_t kDelay = 300 * kSec;
inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
inline constexpr int64_t L = 1'700'000'000;
inline constexpr uint32_t kLongest = 4294967295u;

// The fixed clock of a test: what fixedClock() reads.
inline ClockTime fixedNow{L + 1000, 0};
inline ClockTime fixedClock() {
  return fixedNow;
}

inline config rulesOf(std::string_view yaml) {
  Result<config> read = decodeConfig(yaml);
  if (!read) throw std::runtime_error(read.error().text());
  return *read;
}

inline lastTrigger stateOf(std::string_view yaml) {
  Result<lastTrigger> read = decodeLastTrigger(yaml);
  if (!read) throw std::runtime_error(read.error().text());
  return *read;
}

inline StatusSources sources() {
  StatusSources s;
  s.hooksPath = "/etc/sysconfig/harvelin/hooks.yaml";
  s.statePath = "/var/lib/kestrova-notifier/last_trigger.yaml";
  return s;
}

}  // namespace et::status_test
