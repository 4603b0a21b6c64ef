// event-triggerer-status: shows, for each (event, target) of the hook rules, when it last fired
// and when the command will trigger it next, or why it never will, and when runs last stored
// the state; `--check` sums that up as a monitoring plugin's verdict on whether runs are
// failing. It reads the same files with the same readers and the same delay setting as the
// command, and only reads: it creates no file, takes no lock, and neither sends nor logs
// anything, so a run of the command beside it is never held up. Checking a hooks file before it
// goes live is `event-triggerer-status --hooks FILE`.

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/clock.h"
#include "base/standard_descriptors.h"
#include "base/write_all.h"
#include "event-triggerer-status/check.h"
#include "event-triggerer-status/json.h"
#include "event-triggerer-status/report.h"
#include "event-triggerer-status/store_time.h"
#include "event-triggerer-status/table.h"
#include "event-triggerer/config.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/duration.h"
#include "event-triggerer/settings.h"

namespace {

constexpr std::string_view kName = "event-triggerer-status";
constexpr std::string_view kUsage =
    "usage: event-triggerer-status [--hooks FILE] [--state FILE] [--overdue SECONDS]\n"
    "                              [--json | --check [-w SECONDS] [-c SECONDS]]\n";
// The defaults in the help come from the constants the program uses, so they cannot drift.
std::string helpText() {
  return fmt::format(
      "Shows when each event and target of the hook rules last fired and when event-triggerer\n"
      "will trigger it next, or why it never will, and when runs last stored the state. Reads\n"
      "only: nothing is created, locked, sent or logged.\n"
      "\n"
      "  --hooks FILE            the hook rules (default {})\n"
      "  --state FILE            the trigger state (default {})\n"
      "  --overdue SECONDS       a pair due for longer is overdue: runs are failing (default {})\n"
      "  --json                  one JSON document instead of the table\n"
      "  --check                 one line for a monitor: OK, WARNING, CRITICAL or UNKNOWN;\n"
      "                          CRITICAL when a pair is overdue\n"
      "  -w, --warning SECONDS   with --check: WARNING when the last store is older (default {})\n"
      "  -c, --critical SECONDS  with --check: CRITICAL when it is older (default {})\n"
      "  -h, --help              this text\n"
      "  -V, --version           the version\n"
      "\n"
      "SECONDS is a whole number of seconds (120) or a duration such as 2m or 1h30m.\n"
      "The delay comes from DELAY_COLLECTING_EVENTS as for the command ({} s by default).\n"
      "Exit status: 0 shown, 1 a file cannot be read or decoded, 2 wrong arguments; with\n"
      "--check 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (wrong arguments and files included).\n",
      et::kHooksPath, et::kLastTriggerPath, et::formatSeconds(et::kOverdueAfterSec),
      et::formatSeconds(et::kStoreWarningSec), et::formatSeconds(et::kStoreCriticalSec),
      et::kDefaultDelayNs / et::kNsPerSec);
}

struct Options {
  std::string hooks{et::kHooksPath};
  std::string state{et::kLastTriggerPath};
  bool json = false;
  bool check = false;
  std::optional<int64_t> warning, critical;  // given on the command line
  int64_t overdue = et::kOverdueAfterSec;
};

// What the arguments ask for. Help, the version and a wrong argument end the program, the first
// of them that comes; the rest are still read, since --check anywhere changes how a wrong one
// is reported.
struct Arguments {
  Options options;
  enum class End { Run, Help, Version, Wrong } end = End::Run;
  std::string problem;  // End::Wrong
};

// Seconds as a threshold takes them: digits alone, or a duration of whole seconds ("2m").
std::optional<int64_t> parseSeconds(std::string_view text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seconds;
  }
  const std::optional<int64_t> ns = et::parseDuration(text);
  if (!ns || *ns < 0 || *ns % et::kNsPerSec != 0) return std::nullopt;
  return *ns / et::kNsPerSec;
}

Arguments parseArguments(int argc, char** argv) {
  Arguments a;
  Options& o = a.options;
  const auto end = [&](Arguments::End how, std::string problem = {}) {
    if (a.end != Arguments::End::Run) return;
    a.end = how;
    a.problem = std::move(problem);
  };
  // Options that take a value, as "--name VALUE", "--name=VALUE" or, with a short name,
  // "-n VALUE".
  struct Valued {
    std::string_view name, shortName, needs;
    std::string* file;
    std::optional<int64_t>* seconds;
  };
  std::optional<int64_t> overdue;
  const Valued valued[] = {
      {"--hooks", "", "a file", &o.hooks, nullptr},
      {"--state", "", "a file", &o.state, nullptr},
      {"--warning", "-w", "seconds, such as 120 or 2m", nullptr, &o.warning},
      {"--critical", "-c", "seconds, such as 600 or 10m", nullptr, &o.critical},
      {"--overdue", "", "seconds, such as 120 or 2m", nullptr, &overdue},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      end(Arguments::End::Help);
      continue;
    }
    if (arg == "--version" || arg == "-V") {
      end(Arguments::End::Version);
      continue;
    }
    if (arg == "--json" || arg == "--check") {
      (arg == "--json" ? o.json : o.check) = true;
      continue;
    }
    const Valued* option = nullptr;
    for (const Valued& v : valued) {
      if (arg == v.name || (!v.shortName.empty() && arg == v.shortName) ||
          (arg.starts_with(v.name) && arg[v.name.size()] == '=')) {
        option = &v;
      }
    }
    if (option == nullptr) {
      end(Arguments::End::Wrong,
          (arg.starts_with("-") ? "unknown option " : "unexpected argument ") + std::string(arg));
      continue;
    }
    const std::string problem =
        "option " + std::string(option->name) + " needs " + std::string(option->needs);
    std::string_view value;
    if (arg.starts_with(option->name) && arg.size() > option->name.size()) {
      value = arg.substr(option->name.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      end(Arguments::End::Wrong, problem);
      continue;
    }
    if (option->file != nullptr) {
      // An empty name is no file; as the state's it would read as "missing".
      if (value.empty()) end(Arguments::End::Wrong, problem);
      *option->file = value;
    } else if (const std::optional<int64_t> seconds = parseSeconds(value)) {
      *option->seconds = seconds;
    } else {
      end(Arguments::End::Wrong, problem);
    }
  }
  if (overdue) o.overdue = *overdue;
  if (o.json && o.check)
    end(Arguments::End::Wrong, "options --json and --check exclude each other");
  if (!o.check && (o.warning || o.critical)) {
    end(Arguments::End::Wrong,
        "option " + std::string(o.warning ? "--warning" : "--critical") + " needs --check");
  }
  return a;
}

// Everything goes out in one write; a failed one is a failure of the program.
et::Status put(int fd, std::string_view text) {
  return et::writeAll(fd, text);
}

}  // namespace

int main(int argc, char** argv) {
  // With 1 or 2 closed, the file it reads would take that number and the table would be
  // written into it.
  et::openClosedStandardDescriptors();
  const Arguments arguments = parseArguments(argc, argv);
  const Options& options = arguments.options;
  switch (arguments.end) {
    case Arguments::End::Run:
      break;
    case Arguments::End::Help:
      put(STDOUT_FILENO, std::string(kUsage) + "\n" + helpText());
      return 0;
    case Arguments::End::Version:
      put(STDOUT_FILENO, std::string(kName) + " " + ET_VERSION + "\n");
      return 0;
    case Arguments::End::Wrong: {
      std::string text(kName);
      text.append(": ").append(arguments.problem).append("\n").append(kUsage);
      if (!options.check) {
        put(STDERR_FILENO, text);
        return 2;
      }
      // A monitor shows the first line of standard output, and counts a check that could not
      // run as unknown.
      put(STDOUT_FILENO, et::formatUnknown(arguments.problem));
      put(STDERR_FILENO, text);
      return static_cast<int>(et::Verdict::Unknown);
    }
  }
  // A check reports on standard output, where a monitor reads it, and only main turns its
  // verdict into the exit status.
  const auto fatal = [&](const std::string& line) {
    if (options.check) {
      put(STDOUT_FILENO, et::formatUnknown(line));
      return static_cast<int>(et::Verdict::Unknown);
    }
    put(STDERR_FILENO, line + "\n");
    return 1;
  };
  const et::RunSettings settings = et::readRunSettings();

  const et::Result<et::config> rules = et::readConfig(options.hooks);
  if (!rules) return fatal("error while reading notifier config: " + rules.error().text());
  const et::Result<et::StateRead> read = et::readStateAndStoreTime(options.state);
  if (!read) return fatal("error while reading last trigger file: " + read.error().text());

  const et::StatusReport report =
      et::computeStatus(*rules, read->state ? &*read->state : nullptr, et::realClock,
                        settings.delayCollectingEvents, read->store, options.overdue);
  et::StatusSources sources;
  sources.hooksPath = options.hooks;
  sources.statePath = options.state;
  sources.stateFound = read->state.has_value();
  sources.delay = settings.delaySource;
  int status = 0;
  std::string text;
  if (options.check) {
    et::CheckThresholds thresholds;
    thresholds.warning = options.warning.value_or(thresholds.warning);
    thresholds.critical = options.critical.value_or(thresholds.critical);
    et::CheckResult check = et::formatCheck(report, sources, thresholds);
    status = static_cast<int>(check.verdict);
    text = std::move(check.line);
  } else {
    text = options.json ? et::formatJson(report, sources) : et::formatTable(report, sources);
  }
  if (const et::Status written = put(STDOUT_FILENO, text); !written) {
    put(STDERR_FILENO, "error while writing the status: " + written.error().text() + "\n");
    return options.check ? static_cast<int>(et::Verdict::Unknown) : 1;
  }
  return status;
}
