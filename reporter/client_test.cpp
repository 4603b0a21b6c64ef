/*
 * Tests the client against a delivery that records each record's value and the id of the thread it
 * ran on, then blocks until the test opens a gate. A gate left shut holds the worker inside its
 * first delivery, so a test can watch flush() run out of time with records still unanswered;
 * opening the gate lets the worker drain the queue. Each test starts its own client, which is
 * destroyed when the test ends.
 */
#include "reporter/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace reporter {
namespace {

// A delivery that records what it was given and waits until the test opens the gate.
class Gate {
 public:
  void deliver(const CrashRecord& record) {
    std::unique_lock lock(mutex_);
    // The entry is recorded before the wait, so seen() also reports a delivery the gate is still
    // holding.
    seen_.push_back({record.value, ::gettid()});
    // The wait releases the mutex, so open() and seen() can run on the test thread while the
    // worker is held here.
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, pid_t>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::pair<std::string, pid_t>> seen_;
};

// Ten seconds in nanoseconds: a flush limit that only a hung worker would reach.
constexpr int64_t kLong = 10'000'000'000;

TEST(Client, FlushWithNothingQueuedReturnsAtOnce) {
  // The gate is declared before the client, so the client and its worker are destroyed while the
  // gate they call into still exists.
  Gate gate;
  auto client = Client::start([&gate](const CrashRecord& r) { gate.deliver(r); });
  ASSERT_TRUE(client);
  // With nothing queued there is nothing to wait for, so even a zero time-out must return true.
  EXPECT_TRUE((*client)->flush(0));
  EXPECT_TRUE(gate.seen().empty());
}

TEST(Client, DeliversOnTheWorkerAndFlushWaitsForTheAnswer) {
  Gate gate;
  gate.open();
  auto client = Client::start([&gate](const CrashRecord& r) { gate.deliver(r); });
  ASSERT_TRUE(client);
  CrashRecord& record = (*client)->record();
  record.value = "first";
  ASSERT_TRUE((*client)->capture(record));
  EXPECT_TRUE((*client)->flush(kLong));
  const auto seen = gate.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "first");
  // A thread id different from the test thread's shows that the delivery ran on the worker, not
  // inside capture() or flush().
  EXPECT_NE(seen[0].second, ::gettid());
}

TEST(Client, FlushGivesUpWhenTheTimeIsUpAndLaterSeesEveryAnswer) {
  Gate gate;
  auto client = Client::start([&gate](const CrashRecord& r) { gate.deliver(r); });
  ASSERT_TRUE(client);
  CrashRecord a;
  CrashRecord b;
  // Not `= "a"`: GCC 12 at -O3 takes that for an overlapping copy (a false -Wrestrict).
  a.value.assign(1, 'a');
  b.value.assign(1, 'b');
  ASSERT_TRUE((*client)->capture(a));
  ASSERT_TRUE((*client)->capture(b));
  // 20 ms is enough to fail: the gate is shut, so "a" is never answered and "b" never starts.
  EXPECT_FALSE((*client)->flush(20'000'000));  // the worker is still held at "a"
  gate.open();
  EXPECT_TRUE((*client)->flush(kLong));
  const auto seen = gate.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Deliveries arrive in capture order.
  EXPECT_EQ(seen[0].first, "a");
  EXPECT_EQ(seen[1].first, "b");
}

TEST(Client, TheWorkerBlocksEverySignal) {
  sigset_t mask;
  auto client = Client::start(
      [&mask](const CrashRecord&) { ::pthread_sigmask(SIG_SETMASK, nullptr, &mask); });
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->capture((*client)->record()));
  ASSERT_TRUE((*client)->flush(kLong));
  EXPECT_EQ(::sigismember(&mask, SIGTERM), 1);
  EXPECT_EQ(::sigismember(&mask, SIGINT), 1);
  sigset_t own;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &own);
  // The worker's mask (checked above) leaves the test thread's own mask as it was before start().
  EXPECT_EQ(::sigismember(&own, SIGTERM), 0) << "the starting thread's mask is restored";
}

}  // namespace
}  // namespace reporter
