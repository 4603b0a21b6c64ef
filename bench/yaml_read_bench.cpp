// What reading the two files costs beside the floor: libyaml's bare event parse of the same
// bytes, which every reader built on it pays. Each file is about 1 MiB: the state file holds
// 10,000 events of 10 targets, the rules file 3,400 events of 10 targets in mixed styles.
// After the runs, the ratio of each reader to its bare parse is printed.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdio>
#include <map>
#include <string>

#include "event-triggerer/config.h"
#include "fmt/format.h"
#include "store/last_trigger.h"

namespace {

std::string stateText() {
  std::string text;
  for (int e = 0; e < 10'000; ++e) {
    text += fmt::format("E{:04}:\n", e);
    for (char t = 'a'; t < 'a' + 10; ++t)
      text += fmt::format("  {}: {}\n", t, 1'000 + e % 9'000);
  }
  return text;
}

std::string rulesText() {
  std::string text = "defaults: &defaults {period: 600, enabled: true}\nrules:\n";
  for (int e = 0; e < 3'400; ++e) {
    text += fmt::format("  EVENT_{:04}:\n", e);
    for (int t = 0; t < 10; ++t) {
      switch (t % 3) {
        case 0:
          text += fmt::format("    T{}: {{period: {}, enabled: yes}}\n", t, 60 * t);
          break;
        case 1:
          text += fmt::format("    T{}:\n      period: {}\n", t, 60 * t);
          break;
        default:
          text += fmt::format("    T{}: {{<<: *defaults}}\n", t);
          break;
      }
    }
  }
  return text;
}

const std::string& state() {
  static const std::string text = stateText();
  return text;
}
const std::string& rules() {
  static const std::string text = rulesText();
  return text;
}

// Pulls every event of `text` and drops it: scanning and parsing, nothing built.
void bareParse(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_event_t event;
  bool done = false;
  while (!done && yaml_parser_parse(&parser, &event) == 1) {
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (!done) std::abort();
}

void BM_StateBareParse(benchmark::State& s) {
  for (auto _ : s)
    bareParse(state());
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * state().size()));
}
void BM_StateRead(benchmark::State& s) {
  for (auto _ : s) {
    auto read = et::decodeLastTrigger(state());
    if (!read || read->size() != 10'000) std::abort();
    benchmark::DoNotOptimize(read);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * state().size()));
}
void BM_RulesBareParse(benchmark::State& s) {
  for (auto _ : s)
    bareParse(rules());
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * rules().size()));
}
void BM_RulesRead(benchmark::State& s) {
  for (auto _ : s) {
    auto read = et::decodeConfig(rules());
    if (!read || read->Rules.size() != 3'400) std::abort();
    benchmark::DoNotOptimize(read);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * rules().size()));
}
BENCHMARK(BM_StateBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesRead)->Unit(benchmark::kMillisecond);

// Keeps each run's CPU time per iteration (steadier than wall time on a busy machine) so that
// the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("state file: %zu bytes, rules file: %zu bytes\n", state().size(), rules().size());
    ratio("state file", "BM_StateRead", "BM_StateBareParse");
    ratio("rules file", "BM_RulesRead", "BM_RulesBareParse");
  }

 private:
  void ratio(const char* what, const std::string& read, const std::string& bare) {
    if (!times_.contains(read) || !times_.contains(bare)) return;
    std::printf("%s: read / bare parse = %.2f in CPU time (bound 3)\n", what,
                times_[read] / times_[bare]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
