// What one log line costs once the logger is connected to a datagram system logger, beside the
// floor: a bare send of the same bytes on a connected datagram socket. Each iteration times a
// batch of sends on the clock and then drains the receiver outside the timing, so no case ever
// waits on a full queue and the reader's work is charged to none of them. The machine is
// shared, so each case is repeated and its minimum reported beside the median: a send that
// was preempted says nothing about the logger.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/local_time.h"
#include "log/logger.h"
#include "log/syslog_writer.h"
#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kBatch = 8;  // stays below the kernel's default datagram queue length of 10
constexpr std::string_view kText = "last trigger for event SCRIPT_BLOCKED target ADMIN: 1741338303";

// A datagram socket bound in a temporary directory, standing for the system logger.
class Receiver {
 public:
  Receiver() : path_(dir_.file("log")), fd_(et::test::bindUnixSocket(path_, SOCK_DGRAM)) {}
  ~Receiver() { ::close(fd_); }
  const std::string& path() const { return path_; }
  void drain(int count) {
    char buffer[4096];
    for (int i = 0; i < count; ++i)
      (void)!::recv(fd_, buffer, sizeof(buffer), 0);
  }

 private:
  const et::test::TempDir dir_;
  const std::string path_;
  const int fd_;
};

double now() {
  return static_cast<double>(et::monotonicNs()) * 1e-9;
}

// Runs `send` kBatch times per iteration, timing only the sends.
template <typename Send>
void timeBatches(benchmark::State& state, Receiver& receiver, Send send) {
  for (auto _ : state) {
    const double start = now();
    for (int i = 0; i < kBatch; ++i)
      send();
    state.SetIterationTime(now() - start);
    receiver.drain(kBatch);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

double minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void repeated(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true)->ComputeStatistics("min",
                                                                                     minimum);
}

void BM_BareSend(benchmark::State& state) {
  Receiver receiver;
  const int fd = et::dialUnix(SOCK_DGRAM, receiver.path());
  fmt::memory_buffer line;
  et::appendSyslogLine(line, 5, et::localTime(::time(nullptr)), "event-triggerer", ::getpid(),
                       std::string(kText) + "\n");
  timeBatches(state, receiver, [&] {
    benchmark::DoNotOptimize(::send(fd, line.data(), line.size(), MSG_NOSIGNAL));
  });
  ::close(fd);
}
BENCHMARK(BM_BareSend)->Apply(repeated);

void BM_WriterWrite(benchmark::State& state) {
  Receiver receiver;
  const std::array<std::string_view, 1> paths = {receiver.path()};
  auto writer = et::SyslogWriter::open(5, "event-triggerer", paths);
  if (!writer) ::abort();
  const std::string text = std::string(kText) + "\n";
  timeBatches(state, receiver, [&] { benchmark::DoNotOptimize((*writer)->write(text)); });
}
BENCHMARK(BM_WriterWrite)->Apply(repeated);

void BM_LoggerPrint(benchmark::State& state) {
  Receiver receiver;
  const std::array<std::string_view, 1> paths = {receiver.path()};
  et::logger::Logger logger(STDERR_FILENO, et::realClock);
  logger.connect("event-triggerer", paths);
  timeBatches(state, receiver, [&] { logger.print(kText); });
}
BENCHMARK(BM_LoggerPrint)->Apply(repeated);

}  // namespace

BENCHMARK_MAIN();
