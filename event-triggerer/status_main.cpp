// event-triggerer-status: shows, for each (event, target) of the hook rules, when it last fired
// and when the command will trigger it next, or why it never will. It reads the same files
// with the same readers and the same delay setting as the command, and only reads: it creates
// no file, takes no lock, and neither sends nor logs anything, so a run of the command beside
// it is never held up. Checking a hooks file before it goes live is
// `event-triggerer-status --hooks FILE`.

#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/standard_descriptors.h"
#include "base/system_text.h"
#include "base/write_all.h"
#include "event-triggerer/config.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/last_trigger.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/status.h"

namespace {

constexpr std::string_view kName = "event-triggerer-status";
constexpr std::string_view kUsage =
    "usage: event-triggerer-status [--hooks FILE] [--state FILE] [--json]\n";
// The defaults in the help come from the constants the program uses, so they cannot drift.
std::string helpText() {
  return fmt::format(
      "Shows when each event and target of the hook rules last fired and when event-triggerer\n"
      "will trigger it next, or why it never will. Reads only: nothing is created, locked, sent\n"
      "or logged.\n"
      "\n"
      "  --hooks FILE  the hook rules (default {})\n"
      "  --state FILE  the trigger state (default {})\n"
      "  --json        one JSON document instead of the table\n"
      "  --help        this text\n"
      "  --version     the version\n"
      "\n"
      "The delay comes from DELAY_COLLECTING_EVENTS as for the command ({} s by default).\n"
      "Exit status: 0 shown, 1 a file cannot be read or decoded, 2 wrong arguments.\n",
      et::kHooksPath, et::kLastTriggerPath, et::kDefaultDelayNs / et::kNsPerSec);
}

struct Options {
  std::string hooks{et::kHooksPath};
  std::string state{et::kLastTriggerPath};
  bool json = false;
};

// Everything goes out in one write; a failed one is a failure of the program.
int put(int fd, std::string_view text) {
  return et::writeAll(fd, text);
}

int usageError(std::string_view problem) {
  std::string text(kName);
  text.append(": ").append(problem).append("\n").append(kUsage);
  put(STDERR_FILENO, text);
  return 2;
}

// The options, or the exit status when the program ends here (help, version, a wrong one).
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      put(STDOUT_FILENO, std::string(kUsage) + "\n" + helpText());
      return 0;
    }
    if (arg == "--version") {
      put(STDOUT_FILENO, std::string(kName) + " " + ET_VERSION + "\n");
      return 0;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    std::string* file = nullptr;
    std::string_view name;
    for (auto [option, target] : {std::pair{std::string_view("--hooks"), &options.hooks},
                                  std::pair{std::string_view("--state"), &options.state}}) {
      if (arg == option || (arg.starts_with(option) && arg[option.size()] == '=')) {
        file = target;
        name = option;
      }
    }
    if (file == nullptr) {
      if (arg.starts_with("-")) return usageError("unknown option " + std::string(arg));
      return usageError("unexpected argument " + std::string(arg));
    }
    std::string_view value;
    if (arg.size() > name.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usageError("option " + std::string(name) + " needs a file");
    }
    // An empty name is no file; as the state's it would read as "missing".
    if (value.empty()) return usageError("option " + std::string(name) + " needs a file");
    *file = value;
  }
  return std::nullopt;
}

int fatal(const std::string& line) {
  put(STDERR_FILENO, line + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With 1 or 2 closed, the file it reads would take that number and the table would be
  // written into it.
  et::openClosedStandardDescriptors();
  Options options;
  if (const std::optional<int> status = parseOptions(argc, argv, options)) return *status;
  const et::EnvironmentSettings settings = et::readEnvironmentSettings();

  const et::Result<et::config> rules = et::readConfig(options.hooks);
  if (!rules) return fatal("error while reading notifier config: " + rules.error().text());
  const et::Result<std::optional<et::lastTrigger>> state =
      et::readLastTriggerIfPresent(options.state);
  if (!state) return fatal("error while reading last trigger file: " + state.error().text());

  const et::StatusReport report = et::computeStatus(*rules, state->has_value() ? &**state : nullptr,
                                                    et::realClock, settings.delayNs);
  et::StatusSources sources;
  sources.hooksPath = options.hooks;
  sources.statePath = options.state;
  sources.stateFound = state->has_value();
  sources.delay = settings.delayInvalid   ? et::StatusSources::Delay::InvalidEnvironment
                  : settings.delayFromEnv ? et::StatusSources::Delay::Environment
                                          : et::StatusSources::Delay::Default;
  const std::string text =
      options.json ? et::formatJson(report, sources) : et::formatTable(report, sources);
  if (const int error = put(STDOUT_FILENO, text); error != 0) {
    return fatal("error while writing the status: " + et::systemError("write", error).text());
  }
  return 0;
}
