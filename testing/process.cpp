/*
 * Spawns a bash script under unshare with posix_spawn and polls a child until it ends or a
 * deadline passes. It also collects a shell command's standard output through popen.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/system_text.h"

namespace et::test {

pid_t startInMountNamespace(const std::string& script, const std::vector<std::string>& env,
                            const std::string& log, int inheritedFd) {
  // argv points into these strings, so they must live until posix_spawn returns.
  std::vector<std::string> args = {"unshare",   "-m", "--propagation", "private",
                                   "/bin/bash", "-c", script};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy of env, because data() of a const string gives no writable char*.
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (std::string& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order: descriptor 1 is opened on the log first, then duplicated onto 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (inheritedFd >= 0) posix_spawn_file_actions_adddup2(&actions, inheritedFd, 9);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/usr/bin/unshare", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(systemError("posix_spawn unshare", rc).text());
  return pid;
}

int waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int wstatus = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the process still runs; each poll waits a millisecond.
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    ::usleep(1000);
  }
  // A process killed at the deadline by SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Reads until fread returns 0. When popen fails, the result is empty.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace et::test
