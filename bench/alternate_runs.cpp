// Times two programs as whole processes, alternating them run by run so that a change in the
// machine's load falls on both alike. Each run is one posix_spawn and one wait4 with nothing in
// between; a run that does not exit with status 0 stops the measurement.
// Usage: alternate_runs RUNS PROGRAM_A PROGRAM_B
// Prints, for each program, the median and the least wall time and the median CPU time
// (user + system) of its runs, and the ratios A / B.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double wallUs;
  double cpuUs;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

bool runOnce(const char* program, Sample& sample) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with status 0\n", program);
    return false;
  }
  sample.wallUs = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
  sample.cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
                 usage.ru_stime.tv_usec;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RUNS PROGRAM_A PROGRAM_B\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* programs[2] = {argv[2], argv[3]};
  std::vector<double> wall[2];
  std::vector<double> cpu[2];
  const int warmup = std::max(runs / 10, 5);
  for (int i = 0; i < warmup + runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int which = (i % 2 == 0) ? k : 1 - k;  // ABBA order
      Sample sample{};
      if (!runOnce(programs[which], sample)) return 1;
      if (i < warmup) continue;
      wall[which].push_back(sample.wallUs);
      cpu[which].push_back(sample.cpuUs);
    }
  }
  for (int k = 0; k < 2; ++k) {
    std::printf("%s: wall median %.0f us, least %.0f us; CPU median %.0f us (%d runs)\n",
                programs[k], median(wall[k]), least(wall[k]), median(cpu[k]), runs);
  }
  std::printf("ratio A/B: wall median %.3f, least %.3f; CPU median %.3f\n",
              median(wall[0]) / median(wall[1]), least(wall[0]) / least(wall[1]),
              median(cpu[0]) / median(cpu[1]));
  return 0;
}
