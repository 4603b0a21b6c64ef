// event-triggerer-status: shows, for each (event, target) of the hook rules, when it last fired
// and when the command will trigger it next, or why it never will, and when runs last stored
// the state; `--check` sums that up as a monitoring plugin's verdict on whether runs are
// failing, and `--metrics` gives the same facts to Prometheus. It reads the same files with the
// same readers and the same delay setting as the command, and only reads: it creates no file,
// takes no lock, and neither sends nor logs anything, so a run of the command beside it is never
// held up. `--check-hooks` checks a hooks file before it goes live, for what the command reads
// without a word but likely not as its writer meant.

#include <unistd.h>

#include <string>
#include <string_view>

#include "base/build_id.h"
#include "base/clock.h"
#include "base/standard_descriptors.h"
#include "base/write_all.h"
#include "event-triggerer-status/access_hint.h"
#include "event-triggerer-status/arguments.h"
#include "event-triggerer-status/check.h"
#include "event-triggerer-status/check_timeout.h"
#include "event-triggerer-status/constants.h"
#include "event-triggerer-status/hooks_check.h"
#include "event-triggerer-status/json.h"
#include "event-triggerer-status/metrics.h"
#include "event-triggerer-status/read_error.h"
#include "event-triggerer-status/report.h"
#include "event-triggerer-status/store_time.h"
#include "event-triggerer-status/table.h"
#include "event-triggerer/config.h"
#include "event-triggerer/settings.h"

namespace {

constexpr std::string_view kName = "event-triggerer-status";
constexpr int kUnknown = static_cast<int>(et::Verdict::Unknown);

// Everything goes out in one write; a failed one is a failure of the program.
et::Status put(int fd, std::string_view text) {
  return et::writeAll(fd, text);
}

// Writes the output; `failure` is the exit status when that fails, 0 otherwise.
int putOutput(std::string_view text, int failure) {
  if (const et::Status written = put(STDOUT_FILENO, text); !written) {
    put(STDERR_FILENO, "error while writing the status: " + written.error().text() + "\n");
    return failure;
  }
  return 0;
}

// The version, and the build id of the installed command, which its crash reports carry as its
// code id, so that a report can be matched with the build that a server runs. A command that
// cannot be read is a failure, after the version.
int version() {
  const et::Result<std::string> id = et::readGnuBuildId(et::kInstalledCommandPath);
  std::string text = std::string(kName) + " " + ET_VERSION + "\n";
  if (id) text += "build id of " + std::string(et::kInstalledCommandPath) + ": " + *id + "\n";
  if (putOutput(text, 1) != 0) return 1;
  if (!id) {
    put(STDERR_FILENO, std::string(kName) + ": error while reading the command's build id: " +
                           id.error().text() + "\n");
    return 1;
  }
  return 0;
}

// Help, the version or wrong arguments: what to print, and the exit status.
int endEarly(const et::Arguments& arguments) {
  switch (arguments.end) {
    case et::Arguments::End::Run:
      break;
    case et::Arguments::End::Help:
      put(STDOUT_FILENO, et::usageText() + "\n" + et::helpText());
      return 0;
    case et::Arguments::End::Version:
      return version();
    case et::Arguments::End::Wrong:
      break;
  }
  const std::string text = std::string(kName) + ": " + arguments.problem + "\n" + et::usageText();
  if (arguments.options.output != et::Output::Check &&
      arguments.options.output != et::Output::CheckHooks) {
    put(STDERR_FILENO, text);
    return 2;
  }
  // A monitor shows the first line of standard output, and counts a check that could not run
  // as unknown.
  put(STDOUT_FILENO, et::formatUnknown(arguments.problem));
  put(STDERR_FILENO, text);
  return kUnknown;
}

// What the report was made from, for its header.
et::StatusSources sourcesOf(const et::Options& options, const et::RunSettings& settings,
                            bool stateFound) {
  et::StatusSources sources;
  sources.hooksPath = options.hooks;
  sources.statePath = options.state;
  sources.stateFound = stateFound;
  sources.delay = settings.delaySource;
  return sources;
}

et::StatusReport reportOf(const et::config& rules, const et::StateRead& read,
                          const et::Options& options, const et::RunSettings& settings) {
  return et::computeStatus(rules, read.state ? &*read.state : nullptr, et::realClock,
                           settings.delayCollectingEvents, read.store, options.overdue);
}

// The table or the JSON document; a file that cannot be read ends it with the command's line.
int show(const et::Options& options, const et::RunSettings& settings) {
  const auto fatal = [](const std::string& line) {
    put(STDERR_FILENO, line + "\n");
    return 1;
  };
  const et::Result<et::config> rules = et::readConfig(options.hooks);
  if (!rules) return fatal(et::hooksProblem(options.hooks, rules.error()));
  const et::Result<et::StateRead> read =
      et::readStateAndStoreTime(options.state, et::kInstalledProgramPath);
  if (!read) return fatal(et::stateProblem(options.state, read.error()));
  const et::StatusReport report = reportOf(*rules, *read, options, settings);
  const et::StatusSources sources = sourcesOf(options, settings, read->state.has_value());
  return putOutput(options.output == et::Output::Json ? et::formatJson(report, sources)
                                                      : et::formatTable(report, sources),
                   1);
}

// The check, within its time limit: its line on standard output, where a monitor reads it, and
// only main turns its verdict into the exit status.
int check(const et::Options& options, const et::RunSettings& settings) {
  using Step = et::CheckProgress::Step;
  const auto unknown = [](const std::string& problem) {
    return et::CheckResult{et::Verdict::Unknown, et::formatUnknown(problem)};
  };
  const et::CheckResult result = et::checkWithinTimeLimit(
      options.check.timeout, options.hooks, options.state, [&](et::CheckProgress& progress) {
        const et::Result<et::HooksRead> hooks = et::readAndCheckHooks(options.hooks);
        if (!hooks) return unknown(et::hooksProblem(options.hooks, hooks.error()));
        progress.enter(Step::ReadingState);
        const et::Result<et::StateRead> read =
            et::readStateAndStoreTime(options.state, et::kInstalledProgramPath);
        if (!read)
          return unknown(et::stateProblem(options.state, read.error()) +
                         accessHint(options.state, read.error()));
        progress.enter(Step::Reporting);
        return et::formatCheck(reportOf(hooks->rules, *read, options, settings),
                               sourcesOf(options, settings, read->state.has_value()), options.check,
                               hooks->findings);
      });
  if (putOutput(result.line, kUnknown) != 0) return kUnknown;
  return static_cast<int>(result.verdict);
}

// The metrics, complete whatever the files hold: a file that cannot be read is a metric, and
// its error line goes to standard error for the log of whatever runs the program.
int metrics(const et::Options& options, const et::RunSettings& settings) {
  const et::Result<et::config> rules = et::readConfig(options.hooks);
  if (!rules) put(STDERR_FILENO, et::hooksProblem(options.hooks, rules.error()) + "\n");
  const et::Result<et::StateRead> read =
      et::readStateAndStoreTime(options.state, et::kInstalledProgramPath);
  if (!read) put(STDERR_FILENO, et::stateProblem(options.state, read.error()) + "\n");
  // What could not be read counts as empty; the report points into both.
  const et::config noRules;
  const et::StateRead noState;
  const et::StatusReport report =
      reportOf(rules ? *rules : noRules, read ? *read : noState, options, settings);
  return putOutput(
      et::formatMetrics(report, {.hooksRead = rules.has_value(), .stateRead = read.has_value()}),
      1);
}

// The hook rules alone, checked before they go live: the verdict line and a line for each
// finding on standard output, and the verdict as the exit status, as for a check.
int checkHooks(const et::Options& options) {
  const et::CheckResult result =
      et::formatHooksCheck(options.hooks, et::readAndCheckHooks(options.hooks));
  if (putOutput(result.line, kUnknown) != 0) return kUnknown;
  return static_cast<int>(result.verdict);
}

}  // namespace

int main(int argc, char** argv) {
  // With 1 or 2 closed, the file it reads would take that number and the table would be
  // written into it.
  et::openClosedStandardDescriptors();
  const et::Arguments arguments = et::parseArguments(argc, argv);
  if (arguments.end != et::Arguments::End::Run) return endEarly(arguments);
  const et::Options& options = arguments.options;
  if (options.output == et::Output::CheckHooks) return checkHooks(options);
  const et::RunSettings settings = et::readRunSettings();
  switch (options.output) {
    case et::Output::Table:
    case et::Output::Json:
      return show(options, settings);
    case et::Output::Check:
      return check(options, settings);
    case et::Output::Metrics:
      return metrics(options, settings);
    case et::Output::CheckHooks:
      break;
  }
  return 1;
}
