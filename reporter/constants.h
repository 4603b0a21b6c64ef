// Crash reporting's fixed settings: how long a crash waits for its report, the limit of one
// request, the client's own name and version, and what the client reads at crash time. The
// DSN is not here: it is a build setting (built_in_dsn.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#ifndef ET_PROJECT_VERSION
#error "ET_PROJECT_VERSION must be defined by the build (the project's version)"
#endif

namespace reporter {

// How long a crash waits for its report to be delivered before it ends the process.
inline constexpr int64_t kCrashFlushTimeoutNs = 3'000'000'000;

// The limit of one request to the service.
inline constexpr long kReportRequestTimeoutMs = 30'000;

// The client as reports name it.
inline constexpr std::string_view kReporterName = "event-triggerer.reporter";
inline constexpr std::string_view kReporterVersion = ET_PROJECT_VERSION;

// The libraries that only a crash loads.
inline constexpr const char* kHttpsLibrary = "libcurl.so.4";
inline constexpr const char* kUnwinderLibrary = "libdw.so.1";

inline constexpr const char* kSelfExePath = "/proc/self/exe";
inline constexpr const char* kSelfMemoryPath = "/proc/self/mem";
inline constexpr std::array<const char*, 2> kOsReleasePaths = {"/etc/os-release",
                                                               "/usr/lib/os-release"};

}  // namespace reporter
