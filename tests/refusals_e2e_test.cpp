// Whole runs of the installed command against an environment that refuses it: files and
// folders it may not read or write, an event service that hangs up or never reads, a system
// logger that restarts or goes away between two lines. Each run ends with the exact error
// text, or completes, and the state file holds what it held before or what the run wrote.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/event_sink.h"
#include "testing/run_ahead.h"
#include "testing/sockets.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;

// The CPU on which a test runs both the command and a peer that must act between two of the
// command's steps.
constexpr int kSharedCpu = 0;

using RefusalTest = EndToEndTest;

const char* const kOneDuePair = "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}}\n";

TEST_F(RefusalTest, FilesAndFoldersThatRefuseTheCommand) {
  // The packaged service runs as root without capabilities, so the modes of its files bind it.
  struct Case {
    const char* what;
    mode_t hooksMode;
    mode_t stateDirMode;
    const char* state;  // null: no state file
    mode_t stateMode;
    const char* line;
  } cases[] = {
      {"unreadable hooks file", 0000, 0750, nullptr, 0600,
       "error while reading notifier config: open /etc/sysconfig/harvelin/hooks.yaml: "
       "permission denied"},
      {"no state file in a folder it may not write", 0644, 0550, nullptr, 0600,
       "error while reading last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: permission denied"},
      {"unreadable state file", 0644, 0750, "{}\n", 0000,
       "error while reading last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: permission denied"},
      // A folder in which no file can be made leaves the rewrite in place, which needs a
      // writable file.
      {"read-only state file in a folder it may not write", 0644, 0550, "{}\n", 0400,
       "error while writing last trigger file: open "
       "/var/lib/kestrova-notifier/last_trigger.yaml: permission denied"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    writeFile(sandbox.hooksPath(), "rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n",
              c.hooksMode);
    if (c.state != nullptr) sandbox.writeState(c.state, c.stateMode);
    ASSERT_EQ(::chmod(sandbox.stateDir().c_str(), c.stateDirMode), 0);
    const RunResult r = sandbox.run({.withoutCapabilities = true});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.errLines(), Lines{c.line}) << c.what;
    if (c.state != nullptr) {
      ::chmod(sandbox.statePath().c_str(), 0600);
      EXPECT_EQ(sandbox.state(), c.state) << c.what;
    } else {
      EXPECT_FALSE(exists(sandbox.statePath())) << c.what;
    }
  }

  // With the packaged modes the same run goes through.
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  ASSERT_EQ(::chmod(box.stateDir().c_str(), 0750), 0);
  const RunResult r = box.run({.withoutCapabilities = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED: {}\n");
}

TEST_F(RefusalTest, ReadOnlyStateFolder) {
  EventSink sink(box.socketPath());
  box.mounts.stateDir = StateDir::readOnly();
  box.writeHooks(kOneDuePair);

  // A missing file cannot be created ...
  RunResult r = box.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while reading last trigger file: open "
                                "/var/lib/kestrova-notifier/last_trigger.yaml: read-only file "
                                "system"});
  EXPECT_FALSE(exists(box.statePath()));

  // ... and one that is there is read, but the run cannot store it (a read-only bind mount,
  // or a file system that an error remounted read-only): it sends nothing, and keeps the old
  // content. The next run with a writable folder sends the window once, from the stored start.
  const int64_t stored = expectedTs() - 100;
  const std::string state = "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(stored) + "\n";
  box.writeState(state);
  for (int run = 0; run < 3; ++run) {
    r = box.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines(), Lines{"error while writing last trigger file: open "
                                  "/var/lib/kestrova-notifier/last_trigger.yaml: read-only file "
                                  "system"});
    EXPECT_EQ(box.state(), state);
  }
  EXPECT_TRUE(sink.frames(0, 300).empty());
  box.mounts.stateDir = StateDir::present();
  r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Frame> frames = sink.frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].periodStarted, stored + 1);
  EXPECT_EQ(box.state(),
            "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(frames[0].periodFinished) + "\n");
}

TEST_F(RefusalTest, EventServiceThatIsNotThere) {
  struct Case {
    const char* what;
    int (*make)(const std::string& path);  // the descriptor to close after the run, or -1
    const char* cause;
  } cases[] = {
      {"a socket that was closed",
       [](const std::string& path) {
         ::close(bindUnixSocket(path, SOCK_STREAM));
         return -1;
       },
       "connect: connection refused"},
      {"a file that is no socket",
       [](const std::string& path) {
         writeFile(path, "");
         return -1;
       },
       "connect: connection refused"},
      {"a datagram socket",
       [](const std::string& path) { return bindUnixSocket(path, SOCK_DGRAM); },
       "connect: protocol wrong type for socket"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.writeHooks(kOneDuePair);
    sandbox.writeState("{}\n");
    const int fd = c.make(sandbox.socketPath());
    const RunResult r = sandbox.run();
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(), Lines{std::string("error while triggering event SCRIPT_BLOCKED target "
                                              "ADMIN: dial unix /opt/harvelin/lib/event.sock: ") +
                                  c.cause})
        << c.what;
    EXPECT_EQ(sandbox.state(), "{}\n") << c.what;
  }
}

TEST_F(RefusalTest, EventServiceThatHangsUpBeforeTheWrite) {
  // The service accepts and closes before the command, held up on the same CPU, writes.
  EventSink sink(box.socketPath(), EventSink::Mode::Close);
  if (!sink.runAhead(kSharedCpu)) GTEST_SKIP() << "no real-time priority here";
  box.writeHooks(kOneDuePair);
  box.writeState("{}\n");
  const RunResult r = box.run({.cpu = kSharedCpu});
  EXPECT_EQ(r.status, 1) << "a signal would give 128 + its number";
  // The far end is named as the service bound it, here under the sandbox's folder.
  EXPECT_EQ(r.errLines(), Lines{"error while triggering event SCRIPT_BLOCKED target ADMIN: write "
                                "unix @->" +
                                box.socketPath() + ": write: broken pipe"});
  EXPECT_EQ(box.state(), "{}\n");
}

TEST_F(RefusalTest, EventServiceThatNeverReads) {
  EventSink sink(box.socketPath(), EventSink::Mode::NeverRead);
  box.writeHooks(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 60}, SCRIPT: {period: 60}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 60}, SCRIPT: {period: 60}}\n");
  box.writeState("{}\n");
  const RunResult r = box.run({.timeoutMs = 10000});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string state = box.state();
  EXPECT_TRUE(state.starts_with("REALTIME_MALWARE_FOUND:\n  ADMIN: ")) << state;
  EXPECT_NE(state.find("SCRIPT_BLOCKED:\n  ADMIN: "), std::string::npos) << state;
}

// A service that takes the connection and then no more of the frame: one deadline, ten seconds
// from the start of the connect, covers the write too, so that the run (which holds the stop
// signals from its first send) ends with the write's time-out and stores nothing. A frame of the
// supported names always fits in a socket's buffer, which a stalled service cannot fill; strace
// stands in for one here, every send finding no room and every wait for room timing out.
TEST_F(RefusalTest, EventServiceThatTakesNoMoreOfTheFrame) {
  EventSink sink(box.socketPath(), EventSink::Mode::NeverRead);
  box.writeHooks(kOneDuePair);
  box.writeState("{}\n");
  const RunResult r =
      box.run({.env = {{"ASAN_OPTIONS", "detect_leaks=0"}},
               .start = Wrapped{{"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 "inject=sendto:error=EAGAIN", "-e",
                                 // the first poll is the start's look at the standard descriptors
                                 "inject=poll:retval=0:delay_exit=250000:when=2+"}},
               .timeoutMs = 40000});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.errLines(), Lines{"error while triggering event SCRIPT_BLOCKED target ADMIN: write "
                                "unix @->" +
                                box.socketPath() + ": i/o timeout"});
  EXPECT_GE(r.seconds, 10);
  EXPECT_LT(r.seconds, 20);
  EXPECT_EQ(box.state(), "{}\n");
}

// A system logger on /var/run/log that takes datagrams. On the first line it goes away before
// the command, held up on the same CPU, sends the next one; with `restart` it is back at once.
class VanishingLogger {
 public:
  VanishingLogger(std::string path, bool restart) : path_(std::move(path)), restart_(restart) {
    fd_ = bindUnixSocket(path_, SOCK_DGRAM);
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
  }
  ~VanishingLogger() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::unlink(path_.c_str());
  }
  bool runAhead(int cpu) { return runAheadOn(thread_, cpu); }

  // The texts of the lines received, without their "<5>... tag[pid]: " head and final line feed.
  Lines texts() {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  void serve() {
    bool first = true;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::string line(buf, static_cast<size_t>(n));
      if (line.ends_with('\n')) line.pop_back();
      const size_t head = line.find("]: ");
      {
        const std::lock_guard lock(mutex_);
        texts_.push_back(head == std::string::npos ? line : line.substr(head + 3));
      }
      if (first) {
        first = false;
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = restart_ ? bindUnixSocket(path_, SOCK_DGRAM) : -1;
        if (fd_ < 0) {
          // Gone for good: only the stop pipe is left to wait on.
          pollfd stop = {stop_[0], POLLIN, 0};
          while (::poll(&stop, 1, -1) < 0) {
          }
          return;
        }
      }
    }
  }

  std::string path_;
  bool restart_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  Lines texts_;
};

// The debug lines of a run over one disabled pair.
const Lines kDebugLines = {
    "processing rule SCRIPT_BLOCKED",
    "initializing last trigger for event SCRIPT_BLOCKED",
    "processing target ADMIN",
    "target ADMIN is disabled",
};

TEST_F(RefusalTest, SystemLoggerRestartsBetweenTwoLines) {
  box.mounts.runDir = true;
  VanishingLogger logger(box.runDir() + "/log", true);
  if (!logger.runAhead(kSharedCpu)) GTEST_SKIP() << "no real-time priority here";
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  const RunResult r = box.run({.env = {{"DEBUG", "1"}}, .cpu = kSharedCpu});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The line sent to the stale socket is sent again to the new one, and arrives once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(logger.texts(), kDebugLines);
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED: {}\n");
}

TEST_F(RefusalTest, SystemLoggerGoneForGood) {
  box.mounts.runDir = true;
  VanishingLogger logger(box.runDir() + "/log", false);
  if (!logger.runAhead(kSharedCpu)) GTEST_SKIP() << "no real-time priority here";
  // The run ends on a fatal error that no logger receives: the status still says so, and
  // nothing falls back to standard error.
  box.writeHooks(kOneDuePair);
  const RunResult r = box.run({.env = {{"DEBUG", "1"}}, .cpu = kSharedCpu});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(logger.texts(), Lines{"processing rule SCRIPT_BLOCKED"});
  EXPECT_EQ(box.state(), "");  // created by the read, never rewritten
}

}  // namespace
}  // namespace et::test
