// The command's fixed settings: paths built into the program and the names it sends and logs.
// Nothing in the environment or a file changes them; tests reach them through a private mount
// namespace, and modules take the values as parameters so that unit tests can pass others.
#pragma once

#include <cstdint>
#include <string_view>

namespace et {

inline constexpr std::string_view kHooksPath = "/etc/sysconfig/harvelin/hooks.yaml";
inline constexpr std::string_view kStateDir = "/var/lib/kestrova-notifier";
inline constexpr std::string_view kLastTriggerPath = "/var/lib/kestrova-notifier/last_trigger.yaml";
inline constexpr std::string_view kEventSocketPath = "/opt/harvelin/lib/event.sock";

// How long connecting to the event socket may take.
inline constexpr int64_t kEventConnectTimeoutNs = 10'000'000'000;

// How long a run waits for another run to release the trigger state's lock. A run takes a few
// milliseconds, and a large state a second or two; one that holds the lock longer is stuck.
inline constexpr int64_t kStateLockTimeoutNs = 60'000'000'000;

// The reference time lies this far behind the clock unless DELAY_COLLECTING_EVENTS says otherwise.
inline constexpr int64_t kDefaultDelayNs = 300'000'000'000;

// The release name under which crashes are reported.
inline constexpr std::string_view kReleaseName = "kestrova-event-triggerer";

}  // namespace et
