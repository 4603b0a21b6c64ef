// Where the process logger finds the local system logger and how it files every line. Fixed in
// the program; tests reach them through a private mount namespace or pass their own paths.
#pragma once

#include <array>
#include <string_view>

namespace et {

// The paths the system logger may listen on, in the order tried (all as datagram sockets
// first, then all as stream sockets).
inline constexpr std::array<std::string_view, 3> kSyslogPaths = {"/dev/log", "/var/run/syslog",
                                                                 "/var/run/log"};

// The priority of every line: facility 0 (kernel), severity 5 (notice).
inline constexpr int kSyslogPriority = 5;

}  // namespace et
