// Runs of the installed command that are killed part-way, whose system calls fail, that
// overlap, or that meet another run stuck with the lock: the state file must hold either the
// old or the new content, no due window may be sent twice, and no run may wait for good.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "store/last_trigger.h"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"

namespace et::test {
namespace {

using FaultTest = EndToEndTest;

TEST_F(FaultTest, KilledRewritesLeaveTheOldOrTheNewState) {
  // A large state that each run rewrites with the same content: any cut-short file differs.
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  std::string big;
  for (int i = 0; i < 40000; ++i)
    big += "EVENT_" + std::to_string(i) + ": {ADMIN: 1, SCRIPT: 2}\n";
  box.writeState(big);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(box.run().status, 0);
  const auto runtime = std::chrono::steady_clock::now() - t0;
  const std::string canonical = box.state();
  ASSERT_GT(canonical.size(), big.size() / 2);

  std::mt19937 random(12345);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(runtime).count();
  std::uniform_int_distribution<long> delay(0, us + us / 5);
  for (int i = 0; i < 15; ++i) {
    const pid_t pid = box.start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    box.finish(pid);
    ASSERT_EQ(box.state(), canonical) << "after kill " << i;
  }
  // A run that goes through also clears what a killed one left behind.
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), canonical);
  EXPECT_EQ(entries(box.stateDir()), kStateAndLock);
}

TEST_F(FaultTest, OverlappingRunsSendEachWindowOnce) {
  EventSink sink(box.socketPath());
  box.writeHooks(
      "rules:\n"
      "  SCRIPT_BLOCKED: {ADMIN: {period: 3600}, SCRIPT: {period: 3600}}\n"
      "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 3600}, SCRIPT: {period: 3600}}\n");
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i)
    pids.push_back(box.start());
  for (pid_t pid : pids) {
    const RunResult r = box.finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::vector<Frame> frames = sink.frames(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(sink.frames().size(), 4u);
  std::set<std::string> pairs;
  for (const Frame& f : frames) {
    EXPECT_TRUE(pairs.insert(f.event + "/" + f.target).second) << "sent twice: " << f.event;
    EXPECT_EQ(f.periodFinished - f.periodStarted, 3600);
  }
  // The stored times are the window ends that were sent.
  const std::string state = box.state();
  for (const Frame& f : frames) {
    EXPECT_NE(state.find("  " + f.target + ": " + std::to_string(f.periodFinished) + "\n"),
              std::string::npos)
        << state;
  }
}

// The state's system calls of one run (those that name the state file, its folder, the new
// file beside it or the runs' lock file), each one failed in turn with EIO, for a state that is
// replaced by a rename and for one rewritten in place (a second hard link to it); and the
// rewrite in place killed before each of its calls in turn, for a new state longer than the old
// text and for one shorter. After each run the state reads as the old one or as the new one, a
// failed call never crashes the run, and a run that left the old state left the time of its
// last store too, which the status program reports.
TEST_F(FaultTest, EverySystemCallOfTheStateFailedOrKilledInTurn) {
  const std::string stateDir = "/var/lib/kestrova-notifier";
  const std::string statePath = stateDir + "/last_trigger.yaml";
  const std::string newPath = stateDir + "/.last_trigger.yaml.new";
  const std::string lockPath = stateDir + "/.last_trigger.yaml.lock";
  const std::vector<std::string> traced = {"-qq", "-P",     statePath, "-P",    newPath,
                                           "-P",  stateDir, "-P",      lockPath};
  EventSink sink(box.socketPath());
  // The new state adds an empty map for the second event.
  box.writeHooks(
      "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}, "
      "REALTIME_MALWARE_FOUND: {ADMIN: {enabled: false}}}\n");
  const int64_t old = realClock().sec - 3600;
  const std::string other = box.stateDir() + "/second-link";
  const std::string compact = "SCRIPT_BLOCKED: {ADMIN: " + std::to_string(old) + "}\n";
  const struct Variant {
    const char* what;
    bool inPlace;
    std::string oldText;
    bool failEach;  // fail each call in turn; every variant is killed at each call in turn
  } variants[] = {
      {"renamed", false, compact, true},
      {"in place, new text longer", true, compact, true},
      {"in place, new text shorter", true,
       "# Written by hand, with a comment longer than the state that the run writes.\n" + compact,
       false},
  };

  for (const Variant& v : variants) {
    constexpr time_t kStoredAt = 1700000000;
    const auto reset = [&] {
      box.writeState(v.oldText);
      const struct timespec times[2] = {{kStoredAt, 0}, {kStoredAt, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, box.statePath().c_str(), times, 0), 0);
      ::unlink(other.c_str());
      if (v.inPlace) {
        ASSERT_EQ(::link(box.statePath().c_str(), other.c_str()), 0);
      }
    };
    // The stored time of the pair: the old one, with the old time of the last store, or a new
    // one at least the period later.
    const auto expectOldOrNew = [&](const std::string& what) {
      const Result<std::optional<StoredState>> read = readLastTriggerIfPresent(box.statePath());
      ASSERT_TRUE(read && read->has_value()) << what << ": " << read.error().text();
      const int64_t stored = (*read)->state.at("SCRIPT_BLOCKED")->at("ADMIN");
      EXPECT_TRUE(stored == old || stored >= old + 3000) << what << ": " << stored;
      if (stored == old) {
        EXPECT_EQ((*read)->lastStore().sec, kStoredAt) << what;
      }
    };

    // Which calls a run makes.
    reset();
    const std::string log = box.root() + "/calls";
    std::vector<std::string> tracer = {"strace", "-o", log};
    tracer.insert(tracer.end(), traced.begin(), traced.end());
    ASSERT_EQ(box.run({.start = Wrapped{tracer}}).status, 0);
    struct Call {
      std::string name;
      int nth;      // of the calls of that name
      bool writes;  // made by the rewrite, after the read has closed the file
    };
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    bool readDone = false;
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find('('));
      calls.push_back({name, ++seen[name], readDone});
      readDone = readDone || name == "close";
    }
    ASSERT_GE(calls.size(), 10u) << readFile(log);

    for (const auto& [name, nth, writes] : calls) {
      for (const std::string fault : {"error=EIO", "signal=SIGKILL"}) {
        if (fault == "error=EIO" ? !v.failEach : !(v.inPlace && writes)) continue;
        const std::string what =
            std::string(v.what) + ", " + name + " #" + std::to_string(nth) + " " + fault;
        reset();
        std::vector<std::string> injector = {"strace", "-o", "/dev/null"};
        injector.insert(injector.end(), traced.begin(), traced.end());
        injector.insert(injector.end(),
                        {"-e", "inject=" + name + ":" + fault + ":when=" + std::to_string(nth)});
        const RunResult r = box.run({.start = Wrapped{injector}});
        if (fault == "error=EIO") {
          EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": " << r.status << "\n" << r.err;
        }
        expectOldOrNew(what);
      }
    }
  }
}

// Another run that holds the trigger state's lock and is stuck (the test holds it): a run of
// this release, holding the lock file, or one of 0.1.0, holding the folder. A run waits a
// minute, then ends with its own line naming the lock, sending nothing. Both wait at once.
TEST_F(FaultTest, LockHeldByAStuckRun) {
  const std::string lockFile = "/var/lib/kestrova-notifier/.last_trigger.yaml.lock";
  const std::string folder = "/var/lib/kestrova-notifier";
  const std::string state = "SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n";
  Sandbox other;
  struct Stuck {
    Sandbox& box;
    std::string held;  // what the stuck run holds, at its fixed path
    std::string hostPath;
    std::optional<EventSink> sink = std::nullopt;
    int fd = -1;
    pid_t run = -1;
  } stuck[] = {{box, lockFile, box.lockPath()}, {other, folder, other.stateDir()}};
  for (Stuck& s : stuck) {
    s.sink.emplace(s.box.socketPath());
    s.box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}}\n");
    s.box.writeState(state);
    if (s.held == lockFile) writeFile(s.hostPath, "", 0600);
    s.fd = ::open(s.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(s.fd, 0) << s.held;
    ASSERT_EQ(::flock(s.fd, LOCK_EX), 0) << s.held;
    s.run = s.box.start({.timeoutMs = 120000});
  }
  for (Stuck& s : stuck) {
    const RunResult r = s.box.finish(s.run);
    ::close(s.fd);
    EXPECT_EQ(r.status, 1) << s.held;
    EXPECT_EQ(r.errLines(), std::vector<std::string>{"error while locking the trigger state: "
                                                     "another run holds the lock on " +
                                                     s.held + "; gave up after 1m"});
    EXPECT_GE(r.seconds, 60) << s.held;
    EXPECT_LT(r.seconds, 90) << s.held;
    EXPECT_TRUE(s.sink->frames(0, 0).empty()) << s.held;
    EXPECT_EQ(s.box.state(), state) << s.held;
  }
}

}  // namespace
}  // namespace et::test
