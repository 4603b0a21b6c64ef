// Test support: the end-to-end sandbox. A Sandbox is a temporary folder whose subfolders the
// installed programs see at their fixed paths, in a private mount namespace made anew for each
// run (scripts/lib/namespace.sh lays it over): the hooks file, the state folder, the event
// socket's folder and /dev are the test's own, and /run is an empty tmpfs, so no system logger
// of the host is ever reached. Nothing on the host changes.
//
// A test sets two things apart: what the namespace lays over the fixed paths (Sandbox::mounts,
// kept for the runs that follow), and each start of a program in it, with its arguments,
// environment and conditions (an Invocation, given to run() or start() and kept for that run
// only). The sandbox owns its folder, and the runs it started until finish() reaps them. The
// event service is stood in for by testing/event_sink.h, the frames it receives are decoded by
// testing/frame.h, and testing/end_to_end.h is the fixture that gives each test a Sandbox.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testing/identity.h"
#include "testing/temp_dir.h"

namespace et::test {

// The installed programs under test, in the staging folder that the install_stage test fills;
// ET_INSTALLED_BINARY and ET_INSTALLED_STATUS_BINARY in the environment name others (such as
// scripts/memcheck.sh's, which start them under valgrind).
std::string installedBinary();        // event-triggerer
std::string installedStatusBinary();  // event-triggerer-status
// The command in the staging folder itself, the program file that the package carries, whatever
// ET_INSTALLED_BINARY names.
std::string stagedBinary();
// Where this build installs the command, under its prefix (/usr/sbin/event-triggerer in the
// packages), and where its status program reads the command's build id.
std::string installedCommandPath();

// The reference time of a run of the command that starts now with the default delay (five
// minutes behind the clock): the end of the window it sends.
int64_t expectedTs();

using Environment = std::map<std::string, std::string>;

// The environment of a run that strace starts: under it, a sanitizer build's leak check cannot
// run and would fail the run at its exit.
inline const Environment kTracedEnvironment = {{"ASAN_OPTIONS", "detect_leaks=0"}};

// What a run leaves in a state folder that it may write, by name: the state and the runs' lock.
inline const std::vector<std::string> kStateAndLock = {".last_trigger.yaml.lock",
                                                       "last_trigger.yaml"};

// What the command finds at /var/lib/kestrova-notifier: one of four, so that no two can be
// asked for at once.
class StateDir {
 public:
  enum class Kind {
    Present,   // stateDir() itself, writable (the default)
    Missing,   // no such folder
    ReadOnly,  // stateDir() mounted read-only
    Full,      // a tmpfs of bytes() bytes holding a copy of stateDir(), filled up so that the
               // rewrite runs out of space; its content (without the filler) is copied back to
               // stateDir() after the run
  };
  static StateDir present() { return StateDir(Kind::Present, 0); }
  static StateDir missing() { return StateDir(Kind::Missing, 0); }
  static StateDir readOnly() { return StateDir(Kind::ReadOnly, 0); }
  static StateDir full(size_t bytes) { return StateDir(Kind::Full, bytes); }

  Kind kind() const { return kind_; }
  size_t bytes() const { return bytes_; }

 private:
  StateDir(Kind kind, size_t bytes) : kind_(kind), bytes_(bytes) {}
  Kind kind_;
  size_t bytes_;
};

// What the private namespace lays over the fixed paths besides the hooks file and the event
// socket's folder, which are always the sandbox's.
struct Mounts {
  StateDir stateDir = StateDir::present();
  bool devLog = false;  // devLogPath() is bound onto /dev/log
  bool runDir = false;  // runDir() is bound onto /run (and so /var/run) instead of an empty tmpfs
  // This file of the host is bound onto the state file, which is then a mount point of its
  // own, as a single-file volume of a container makes it.
  std::optional<std::string> stateFileFrom = std::nullopt;
  // These folders of the host are seen read-only, as a service's ProtectSystem= makes them.
  std::vector<std::string> readOnly = {};
  // What stands at installedCommandPath(), which the status program's --version reads: the
  // host's own file, stagedBinary(), or nothing.
  enum class PackagedCommand { Host, Installed, Missing };
  PackagedCommand packagedCommand = PackagedCommand::Host;
};

// The program that a run starts.
enum class Program {
  Command,  // installedBinary(), whose packaged path is /usr/sbin/event-triggerer
  Status,   // installedStatusBinary(), whose packaged path is /usr/bin/event-triggerer-status
};

// How a run starts its program (Invocation::start): one of three, so that nothing else can
// change what starts the program or the argv0 that it gets.

// Started by the sandbox's shell with `argv0`; none: the program's packaged path, as the
// packaged service starts it (the command tags its log lines with it).
struct Direct {
  std::optional<std::string> argv0 = std::nullopt;
};
// Started by `wrapper` (strace and its options, say), which is given the installed path and the
// arguments as its own last arguments.
struct Wrapped {
  std::vector<std::string> wrapper;
};
// Started by /usr/bin/time with the installed path, which fills RunResult::peakRssKb and
// RunResult::commandSeconds.
struct Measured {};

// One start of a program in the sandbox. Every field has the value of a plain run of the
// command, so that a test names only what it changes: box.run({.env = {{"DEBUG", "1"}}}).
struct Invocation {
  Program program = Program::Command;
  std::vector<std::string> args = {};  // the arguments after argv0
  Environment env = {};                // exactly the run's environment, with PATH added
  std::variant<Direct, Wrapped, Measured> start = Direct{};

  // The conditions of the run, each independent of the others and of `start`, which they all
  // apply to (the wrapper or /usr/bin/time included). Standard input is /dev/null.
  // Root with every capability dropped, as the packaged service runs, so that file and folder
  // modes bind it.
  bool withoutCapabilities = false;
  // Another user, with its groups, as a reader of the state runs the status program.
  std::optional<User> user = std::nullopt;
  std::optional<int> cpu = std::nullopt;               // on this CPU only (for runAheadOn)
  std::optional<long> fileSizeLimitKb = std::nullopt;  // ulimit -f
  // Redirections of the standard descriptors in place of standard output and standard error to
  // the files that RunResult::out and RunResult::err read, such as "1>&- 2>&-"; the test's
  // descriptor `inheritedFd`, when not -1, is the run's descriptor 9 (for "2>&9").
  std::optional<std::string> redirections = std::nullopt;
  int inheritedFd = -1;

  // Past this the run is killed (RunResult::status is then 128 + SIGKILL).
  int timeoutMs = 30000;
};

struct RunResult {
  int status = -1;     // exit status, or 128 + signal number when a signal ended the process;
                       // -1 when the namespace could not be set up (`err` says why)
  std::string out;     // standard output
  std::string err;     // standard error
  double seconds = 0;  // from start to exit, the namespace's set-up included
  // For a Measured start: the program's own peak resident set and running time.
  long peakRssKb = 0;
  double commandSeconds = 0;
  // The lines of standard error without their "YYYY/MM/DD HH:MM:SS " header.
  std::vector<std::string> errLines() const;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Host-side paths of what the programs see at their fixed paths.
  const std::string& root() const { return root_; }
  std::string hooksPath() const;   // /etc/sysconfig/harvelin/hooks.yaml
  std::string stateDir() const;    // /var/lib/kestrova-notifier
  std::string statePath() const;   // /var/lib/kestrova-notifier/last_trigger.yaml
  std::string lockPath() const;    // /var/lib/kestrova-notifier/.last_trigger.yaml.lock
  std::string socketPath() const;  // /opt/harvelin/lib/event.sock
  std::string devLogPath() const;  // /dev/log, when mounts.devLog is set
  std::string runDir() const;      // /run (and so /var/run), when mounts.runDir is set

  void writeHooks(const std::string& yaml) { writeFile(hooksPath(), yaml); }
  void writeState(const std::string& yaml, mode_t mode = 0600) {
    writeFile(statePath(), yaml, mode);
  }
  std::string state() const { return readFile(statePath()); }

  // The namespace of the runs that follow.
  Mounts mounts;

  // Runs `invocation` to its end.
  RunResult run(const Invocation& invocation = {});
  // The status program with `args`: run({.program = Program::Status, .args = args, .env = env}).
  RunResult runStatus(std::vector<std::string> args = {}, Environment env = {});

  // Starts `invocation` without waiting; finish() waits for it, up to its timeout.
  pid_t start(const Invocation& invocation = {});
  RunResult finish(pid_t pid);

 private:
  struct Started {
    int id;
    std::chrono::steady_clock::time_point at;
    int timeoutMs;
  };
  std::string script(const Invocation& run, int id) const;
  const TempDir dir_;
  const std::string root_;
  int runs_ = 0;
  std::map<pid_t, Started> started_;
};

}  // namespace et::test
