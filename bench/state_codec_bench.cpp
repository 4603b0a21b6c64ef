// What reading and rewriting the state costs as the file grows, beside the floor of any reader
// and writer built on libyaml: its bare event parse of the file's bytes, each event handed
// straight to its emitter, which writes the same bytes back. Both sides start from the text in
// memory and end with the new text in memory; the file calls around them are the same for both
// and are timed with the whole run (bench/run.sh).
//
// A state of N events holds, for each event, the two targets that the command itself writes,
// in key order, so that the text written is the text read.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "store/last_trigger_writer.h"

namespace {

std::string stateText(int events) {
  std::string text;
  for (int e = 0; e < events; ++e) {
    fmt::format_to(std::back_inserter(text), "EVENT_{:06}:\n  ADMIN: {}\n  SCRIPT: {}\n", e,
                   1'700'000'000 + e, 1'700'000'000 + 7 * e);
  }
  return text;
}

const std::string& state(int events) {
  static std::string texts[3];
  std::string& text = texts[events == 1'000 ? 0 : events == 10'000 ? 1 : 2];
  if (text.empty()) text = stateText(events);
  return text;
}

int appendToString(void* out, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// libyaml alone: every event of `text` parsed and emitted again, with the emitter set up as
// the state writer sets up its own.
void bareParseEmit(const std::string& text, std::string& out) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_emitter_t emitter;
  yaml_emitter_initialize(&emitter);
  yaml_emitter_set_output(&emitter, appendToString, &out);
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_break(&emitter, YAML_LN_BREAK);
  yaml_emitter_set_indent(&emitter, 2);
  yaml_emitter_set_width(&emitter, -1);
  out.clear();
  out.reserve(text.size());
  yaml_event_t event;
  bool done = false;
  while (!done && yaml_parser_parse(&parser, &event) == 1) {
    done = event.type == YAML_STREAM_END_EVENT;
    // The emitter takes the event over and releases it.
    if (!yaml_emitter_emit(&emitter, &event)) break;
  }
  yaml_emitter_delete(&emitter);
  yaml_parser_delete(&parser);
  if (!done) std::abort();
}

void BM_BareParseEmit(benchmark::State& s) {
  const std::string& text = state(static_cast<int>(s.range(0)));
  std::string out;
  for (auto _ : s) {
    bareParseEmit(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != text) std::abort();
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

void BM_ReadRewrite(benchmark::State& s) {
  const std::string& text = state(static_cast<int>(s.range(0)));
  et::Result<std::string> out = std::string();
  for (auto _ : s) {
    et::Result<et::lastTrigger> read = et::decodeLastTrigger(text);
    if (!read || read->size() != static_cast<size_t>(s.range(0))) std::abort();
    out = et::encodeLastTrigger(*read);
    benchmark::DoNotOptimize(out);
  }
  if (!out || *out != text) std::abort();
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
  b->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
}

BENCHMARK(BM_BareParseEmit)->Apply(sizes);
BENCHMARK(BM_ReadRewrite)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
