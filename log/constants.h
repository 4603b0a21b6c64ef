// Where the process logger finds the local system logger and how it files every line. Fixed in
// the program; tests reach them through a private mount namespace or pass their own paths.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace et {

// The paths the system logger may listen on, in the order tried (all as datagram sockets
// first, then all as stream sockets).
inline constexpr std::array<std::string_view, 3> kSyslogPaths = {"/dev/log", "/var/run/syslog",
                                                                 "/var/run/log"};

// The priority of every line: facility 0 (kernel), severity 5 (notice).
inline constexpr int kSyslogPriority = 5;

// How long a process may wait, over all its lines, for a system logger that has stopped
// reading (its queue full). Once that is spent, a line that cannot go at once is lost, and so
// is every line after it: a stalled logger must not hold up a run, let alone one that holds
// the trigger state's lock.
inline constexpr int64_t kSyslogWaitBudgetNs = 2'000'000'000;

}  // namespace et
