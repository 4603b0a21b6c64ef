/*
 * Checks parseRunSettings against a table of DEBUG and DELAY_COLLECTING_EVENTS values. Debug is on
 * only for exactly "1", and a valid duration, zero and negative ones included, replaces the
 * default. An empty delay keeps the default, and so does an unparsable one, which is marked as
 * invalid.
 */
#include "event-triggerer/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "event-triggerer/constants.h"

namespace et {
namespace {

TEST(RunSettings, DebugAndDelay) {
  constexpr int64_t kSec = 1'000'000'000;
  const struct {
    std::string_view debug, delay;
    bool wantDebug;
    int64_t delayNs;
    // Each flag stands for one DelaySource value; both false means Default.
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
    const RunSettings s = parseRunSettings(c.debug, c.delay);
    // The streamed input names the failing case in the test output.
    EXPECT_EQ(s.debugLogging, c.wantDebug) << c.debug;
    EXPECT_EQ(s.delayCollectingEvents, c.delayNs) << c.delay;
    EXPECT_EQ(s.delaySource == DelaySource::Environment, c.fromEnv) << c.delay;
    EXPECT_EQ(s.delaySource == DelaySource::InvalidEnvironment, c.invalid) << c.delay;
  }
}

}  // namespace
}  // namespace et
