// Test support: processes that a test starts beside the code under test. A script runs in a
// private mount namespace of its own, so that what it mounts (the sandbox's paths, a system
// logger's /run) is never seen by the host; the test waits for it with a deadline. The caller
// owns the process and reaps it. Set-up failures throw.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace et::test {

// Starts `script` with bash in a private mount namespace (unshare -m --propagation private),
// with exactly `env` ("NAME=value" each) as its environment, standard input from /dev/null,
// standard output and standard error to the file `log` (made anew), and the test's descriptor
// `inheritedFd`, when it is not -1, as its descriptor 9.
pid_t startInMountNamespace(const std::string& script, const std::vector<std::string>& env,
                            const std::string& log, int inheritedFd = -1);

// What the shell command `command` prints on its standard output (a tool that reads what a
// test made, such as getfacl or readelf).
std::string commandOutput(const std::string& command);

// Waits for `pid` to end; past `deadline` it is killed (SIGKILL) and waited for. Its exit
// status, or 128 + the number of the signal that ended it.
int waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace et::test
