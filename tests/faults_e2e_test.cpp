// Runs of the installed command that are killed part-way or that overlap: the state file must
// hold either the old or the new content, and no due window may be sent twice.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/end_to_end.h"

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
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(box.stateDir())) {
    files.push_back(entry.path().filename());
  }
  EXPECT_EQ(files, std::vector<std::string>{"last_trigger.yaml"});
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

}  // namespace
}  // namespace et::test
