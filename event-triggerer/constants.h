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
// The runs' lock (store/state_lock.h), beside the state.
inline constexpr std::string_view kStateLockPath =
    "/var/lib/kestrova-notifier/.last_trigger.yaml.lock";
// Where the system's processes are seen, for who holds the state folder's lock.
inline constexpr std::string_view kProcPath = "/proc";
inline constexpr std::string_view kEventSocketPath = "/opt/harvelin/lib/event.sock";

// How long the delivery of one event may take, from the start of its connect to the end of its
// frame's write: a service that neither takes the connection nor reads its frame within it fails
// the send, and so the run, which holds the stop signals meanwhile.
inline constexpr int64_t kEventTimeoutNs = 10'000'000'000;

// How long a run waits for another run to release the trigger state's lock (the lock file's and
// the folder's, which runs of earlier releases took, in all). A run takes a few milliseconds,
// and a large state a second or two; one that holds the lock longer is stuck.
inline constexpr int64_t kStateLockTimeoutNs = 60'000'000'000;

// The reference time lies this far behind the clock unless DELAY_COLLECTING_EVENTS says otherwise.
inline constexpr int64_t kDefaultDelayNs = 300'000'000'000;

// The shipped timer starts a run at the start of every minute (event-triggerer.timer), and every
// complete run stores the state.
inline constexpr int64_t kRunIntervalSec = 60;

// What the status program's check counts as runs failing or not running, for that timer. A pair
// the next run should trigger has been due for at most a minute and the run's own time; the
// margin of another minute covers a run that starts late or waits for a long one before it. The
// last store is as old as a minute at most: older than two minutes, runs have stopped storing
// (a warning); older than ten, they have for long (critical) even when no pair is due yet.
inline constexpr int64_t kOverdueAfterSec = 2 * kRunIntervalSec;
inline constexpr int64_t kStoreWarningSec = 2 * kRunIntervalSec;
inline constexpr int64_t kStoreCriticalSec = 10 * kRunIntervalSec;

// The release name under which crashes are reported.
inline constexpr std::string_view kReleaseName = "kestrova-event-triggerer";

}  // namespace et
