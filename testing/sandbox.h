// End-to-end harness: runs the installed event-triggerer (or event-triggerer-status beside it),
// unmodified, inside a private mount namespace in which its fixed paths are laid over with
// folders of a temporary directory. The hooks file, the state folder, the event socket's folder
// and /dev are the test's own; /run is an empty tmpfs, so no system logger of the host is ever
// reached. Nothing on the host changes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace et::test {

// The installed binary under test.
std::string installedBinary();
// The installed status program.
std::string installedStatusBinary();

struct RunResult {
  int status = -1;     // exit status, or 128 + signal number when a signal ended the process
  std::string out;     // standard output
  std::string err;     // standard error
  double seconds = 0;  // from start to exit, the namespace's set-up included
  // When Sandbox::measureRss is set: the command's own peak resident set and running time.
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

  // Host-side paths of what the command sees at its fixed paths.
  const std::string& root() const { return root_; }
  std::string hooksPath() const;   // /etc/sysconfig/harvelin/hooks.yaml
  std::string stateDir() const;    // /var/lib/kestrova-notifier
  std::string statePath() const;   // /var/lib/kestrova-notifier/last_trigger.yaml
  std::string socketPath() const;  // /opt/harvelin/lib/event.sock
  std::string devLogPath() const;  // /dev/log, when withDevLog is set
  std::string runDir() const;      // /run (and so /var/run), when withRunDir is set

  void writeHooks(const std::string& yaml) { writeFile(hooksPath(), yaml); }
  void writeState(const std::string& yaml, mode_t mode = 0600) {
    writeFile(statePath(), yaml, mode);
  }
  std::string state() const { return readFile(statePath()); }

  // Options for the next runs.
  bool withStateDir = true;  // false: /var/lib/kestrova-notifier does not exist
  bool withDevLog = false;   // true: devLogPath() is bound onto /dev/log
  bool withRunDir = false;   // true: runDir() is bound onto /run instead of an empty tmpfs
  // When set, the state folder is a tmpfs of this many bytes, filled up with a filler file
  // after the state is copied in, so the rewrite runs out of space; the folder's content
  // (without the filler) is copied back after the run.
  std::optional<size_t> fullStateDirBytes;
  // The command runs as root with every capability dropped, as the packaged service does, so
  // that file and directory modes bind it.
  bool withoutCapabilities = false;
  bool readOnlyStateDir = false;  // the state folder is mounted read-only (not with a full one)
  std::optional<int> cpu;         // the command runs on this CPU only
  // The command runs under /usr/bin/time, which reports its peak resident set and running
  // time; its argv0 is then the installed path.
  bool measureRss = false;
  std::string argv0 = "/usr/sbin/event-triggerer";
  // Another installed program to run in place of the command (installedStatusBinary()), with
  // its own path as argv0, and the arguments that follow argv0 (for either).
  std::string program;
  std::vector<std::string> args;
  // A program that runs the command (or `program`) as its own last argument, such as strace
  // with its options; it is started without capabilities too when withoutCapabilities is set.
  std::vector<std::string> wrapper;
  // Redirections of the run's standard descriptors in place of standard output and standard
  // error to the files that RunResult reads, such as "1>&- 2>&-"; `inheritedFd`, when set, is
  // descriptor 9 of the run (for "2>&9").
  std::optional<std::string> redirections;
  int inheritedFd = -1;
  // The file-size limit of the run, in KiB (ulimit -f).
  std::optional<long> fileSizeLimitKb;

  // Runs the command once with exactly `env` as its environment (plus PATH).
  RunResult run(const std::map<std::string, std::string>& env = {}, int timeoutMs = 30000);

  // Starts a run without waiting; finish() waits for it.
  pid_t start(const std::map<std::string, std::string>& env = {});
  RunResult finish(pid_t pid, int timeoutMs = 30000);

 private:
  std::string script(int runId) const;
  const TempDir dir_;
  const std::string root_;
  int runs_ = 0;
  std::map<pid_t, int> runIds_;
  std::map<pid_t, std::chrono::steady_clock::time_point> started_;
};

// Moves `thread` to real-time priority on `cpu`. A process on that CPU that wakes the thread
// (a connection, a datagram) is then held up until the thread has handled it and waits again,
// which lets a test act between two steps of the command. False when the system refuses.
bool runAheadOn(std::thread& thread, int cpu);

// One frame as the event service received it.
struct Frame {
  uint32_t length = 0;  // the four-byte prefix
  std::string message;  // the bytes after it
  std::string event;    // "event_id" of the message
  std::string user;     // "user"
  std::string body;     // the Base64-decoded "body"
  std::string target;   // fields of the body
  int64_t periodStarted = 0;
  int64_t periodFinished = 0;
  bool wellFormed = false;  // length matched, message and body parsed
};
Frame decodeFrame(const std::string& bytes);

// A stand-in for the event service: listens on `path` and records every connection's bytes.
class EventSink {
 public:
  enum class Mode {
    Read,       // accept and read each connection to its end
    NeverRead,  // accept, never read, keep the connection open
    Close,      // accept and close at once, before anything is read
    NoAccept,   // listen with backlog 0 and never accept
  };
  explicit EventSink(std::string path, Mode mode = Mode::Read);
  ~EventSink();
  // Frames received so far; waits up to `waitMs` for at least `atLeast` of them.
  std::vector<Frame> frames(size_t atLeast = 0, int waitMs = 2000);
  // For Mode::NoAccept: accepts what is pending now and reads it.
  std::vector<Frame> drainPending();
  // The serving thread answers a command running on `cpu` before it goes on (runAheadOn).
  bool runAhead(int cpu) { return runAheadOn(thread_, cpu); }

 private:
  void serve();
  std::string path_;
  Mode mode_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> raw_;
  std::vector<int> held_;
};

}  // namespace et::test
