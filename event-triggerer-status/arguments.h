// The status program's command line: which files it reads, in which form it shows what it
// finds, and a check's thresholds, time limit and detail; and the usage and help texts.
#pragma once

#include <cstdint>
#include <string>

#include "event-triggerer-status/check.h"
#include "event-triggerer/constants.h"

namespace et {

enum class Output {
  Table,    // for people (the default)
  Json,     // --json
  Check,    // --check: a monitoring plugin's line
  Metrics,  // --metrics: Prometheus's text format
  // --check-hooks: the hook rules checked before they go live, as a monitoring plugin's line
  // and a line for each finding
  CheckHooks,
};

struct Options {
  std::string hooks{kHooksPath};
  std::string state{kLastTriggerPath};
  Output output = Output::Table;
  int64_t overdue = kOverdueAfterSec;
  CheckSettings check;  // --check only
};

// What the arguments ask for. Help, the version and a wrong argument end the program, the first
// of them that comes; the rest are still read, since --check or --check-hooks anywhere changes
// how a wrong one is reported.
struct Arguments {
  Options options;
  enum class End { Run, Help, Version, Wrong } end = End::Run;
  std::string problem;  // End::Wrong
};

Arguments parseArguments(int argc, const char* const* argv);

// The usage lines, each ending with a newline, and the help that follows them for --help.
std::string usageText();
std::string helpText();

}  // namespace et
