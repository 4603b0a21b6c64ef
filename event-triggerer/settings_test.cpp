#include "event-triggerer/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "event-triggerer/constants.h"

namespace et {
namespace {

TEST(EnvironmentSettings, DebugAndDelay) {
  constexpr int64_t kSec = 1'000'000'000;
  const struct {
    std::string_view debug, delay;
    bool wantDebug;
    int64_t delayNs;
    bool fromEnv, invalid;
  } cases[] = {
      {"", "", false, kDefaultDelayNs, false, false},
      {"1", "", true, kDefaultDelayNs, false, false},
      {"true", "", false, kDefaultDelayNs, false, false},  // DEBUG is exactly "1"
      {"1 ", "", false, kDefaultDelayNs, false, false},
      {"", "1m", false, 60 * kSec, true, false},
      {"", "-30s", false, -30 * kSec, true, false},
      {"", "0", false, 0, true, false},
      {"1", "5", true, kDefaultDelayNs, false, true},  // a number without a unit
      {"", "soon", false, kDefaultDelayNs, false, true},
  };
  for (const auto& c : cases) {
    const EnvironmentSettings s = parseEnvironmentSettings(c.debug, c.delay);
    EXPECT_EQ(s.debug, c.wantDebug) << c.debug;
    EXPECT_EQ(s.delayNs, c.delayNs) << c.delay;
    EXPECT_EQ(s.delayFromEnv, c.fromEnv) << c.delay;
    EXPECT_EQ(s.delayInvalid, c.invalid) << c.delay;
  }
}

}  // namespace
}  // namespace et
