// The command's fixed settings: paths built into the program and the names it sends and logs.
// Nothing in the environment or a file changes them; tests reach them through a private mount
// namespace, and modules take the values as parameters so that unit tests can pass others.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace et {

inline constexpr std::string_view kHooksPath = "/etc/sysconfig/harvelin/hooks.yaml";
inline constexpr std::string_view kStateDir = "/var/lib/kestrova-notifier";
inline constexpr std::string_view kLastTriggerPath = "/var/lib/kestrova-notifier/last_trigger.yaml";
inline constexpr std::string_view kEventSocketPath = "/opt/harvelin/lib/event.sock";

// How long connecting to the event socket may take.
inline constexpr int64_t kEventConnectTimeoutNs = 10'000'000'000;

// The reference time lies this far behind the clock unless DELAY_COLLECTING_EVENTS says otherwise.
inline constexpr int64_t kDefaultDelayNs = 300'000'000'000;

// The release name under which crashes are reported.
inline constexpr std::string_view kReleaseName = "kestrova-event-triggerer";

// Where the local system logger may listen, in the order tried (all as datagram sockets first,
// then all as stream sockets).
inline constexpr std::array<std::string_view, 3> kSyslogPaths = {"/dev/log", "/var/run/syslog",
                                                                 "/var/run/log"};

// The priority of every line sent to the system logger: facility 0 (kernel), severity 5
// (notice).
inline constexpr int kSyslogPriority = 5;

// Crash reporting: how long a crash waits for its report, the limit of one request, the client's
// settings and name, and what the client reads at crash time.
inline constexpr int64_t kCrashFlushTimeoutNs = 3'000'000'000;
inline constexpr long kReportRequestTimeoutMs = 30'000;
inline constexpr int kMaxBreadcrumbs = 10;
inline constexpr std::string_view kReporterName = "event-triggerer.reporter";
inline constexpr std::string_view kReporterVersion = "0.1.0";
inline constexpr std::string_view kHttpsLibrary = "libcurl.so.4";
inline constexpr std::string_view kUnwinderLibrary = "libdw.so.1";
inline constexpr std::string_view kSelfExePath = "/proc/self/exe";
inline constexpr std::string_view kSelfMemoryPath = "/proc/self/mem";
inline constexpr std::array<const char*, 2> kOsReleasePaths = {"/etc/os-release",
                                                               "/usr/lib/os-release"};

}  // namespace et
