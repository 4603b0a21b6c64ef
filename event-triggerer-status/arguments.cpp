/*
 * Turns argv into Arguments in one pass and then a judgement of the whole: Parser::take sorts each
 * word into a flag of Given, a verbosity count or a valued option, which set parses into Options.
 * judgeCombinations then rejects conflicting or orphaned options and picks the output. Every
 * failure goes through end, which keeps only the first, so reading goes on to the last word and
 * the output form is still settled when the arguments are wrong. The usage and help texts take
 * their defaults from the program's constants.
 */
#include "event-triggerer-status/arguments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "event-triggerer-status/constants.h"
#include "event-triggerer-status/threshold.h"

namespace et {
namespace {

// The options that take a value, as "--name VALUE", "--name=VALUE" or, with a short name,
// "-n VALUE" and "-nVALUE".
enum class Valued { Hooks, State, Overdue, Warning, Critical, Timeout };

// needs completes the error "option NAME needs ...". An empty shortName means the option has no
// short form.
struct ValuedOption {
  Valued which;
  std::string_view name, shortName, needs;
};

// take tries these in order and, within each option, the exact name before "name=" and the short
// prefix.
constexpr ValuedOption kValued[] = {
    {Valued::Hooks, "--hooks", "", "a file"},
    {Valued::State, "--state", "", "a file"},
    {Valued::Overdue, "--overdue", "", "seconds, such as 120 or 2m"},
    {Valued::Warning, "--warning", "-w", "seconds or a range of them, such as 120, 2m or 1m:1h"},
    {Valued::Critical, "--critical", "-c", "seconds or a range of them, such as 600, 10m or 5m:1h"},
    {Valued::Timeout, "--timeout", "-t", "seconds above 0, such as 10 or 1m"},
};

// What the command line gave, beside the options it sets: which outputs it asked for and which
// of the check's options it named, so that the combinations can be judged once it is all read.
struct Given {
  // These are set whenever an option is seen, even when its value is rejected, so
  // judgeCombinations judges what was named, not what was valid.
  bool json = false, metrics = false, check = false, checkHooks = false;
  bool state = false, overdue = false;
  // These are kept as typed so the "reaches beyond" message quotes the user's own text.
  std::optional<std::string> warning, critical;  // the texts, as given
  bool timeout = false;
};

class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // take is called for every word, even after help or an error, since a later --check changes how
  // that error is reported.
  Arguments parse() {
    for (i_ = 1; i_ < argc_; ++i_)
      take(argv_[i_]);
    judgeCombinations();
    return std::move(a_);
  }

 private:
  // Only the first ending counts. In "--help --bogus" the result is Help, and the unknown option
  // is dropped.
  void end(Arguments::End how, std::string problem = {}) {
    if (a_.end != Arguments::End::Run) return;
    a_.end = how;
    a_.problem = std::move(problem);
  }

  void take(std::string_view arg) {
    if (arg == "--help" || arg == "-h") return end(Arguments::End::Help);
    if (arg == "--version" || arg == "-V") return end(Arguments::End::Version);
    if (arg == "--json") return void(given_.json = true);
    if (arg == "--metrics") return void(given_.metrics = true);
    if (arg == "--check") return void(given_.check = true);
    if (arg == "--check-hooks") return void(given_.checkHooks = true);
    if (arg == "--verbose") return void(++verbose_);
    // This matches "-v", "-vv", "-vvv" and so on: a dash and then only v's, each adding one. For
    // example, "-vv" adds 2. A lone "-" and "--" fail and fall through to "unknown option".
    if (arg.size() >= 2 && arg.find_first_not_of('v', 1) == std::string_view::npos &&
        arg[0] == '-') {
      verbose_ += static_cast<int>(arg.size() - 1);
      return;
    }
    for (const ValuedOption& option : kValued) {
      if (arg == option.name || (!option.shortName.empty() && arg == option.shortName)) {
        // The next word is taken as the value even if it looks like an option, so "--state --json"
        // names a file "--json". As the last word, the option has no value and is wrong.
        if (i_ + 1 < argc_) return set(option, argv_[++i_]);
        return end(Arguments::End::Wrong, needs(option));
      }
      // This index is in range because an exact match returned above, so arg is longer than the
      // name. "--state=" gives an empty value, which set rejects.
      if (arg.starts_with(option.name) && arg[option.name.size()] == '=') {
        return set(option, arg.substr(option.name.size() + 1));
      }
      // This is the glued short form: "-w10m" gives "10m". Long names start with "--" and never
      // match a short prefix.
      if (!option.shortName.empty() && arg.starts_with(option.shortName)) {
        return set(option, arg.substr(option.shortName.size()));
      }
    }
    // Any other word ends the parse as wrong, named as an option if it starts with "-".
    end(Arguments::End::Wrong,
        (arg.starts_with("-") ? "unknown option " : "unexpected argument ") + std::string(arg));
  }

  static std::string needs(const ValuedOption& option) {
    return "option " + std::string(option.name) + " needs " + std::string(option.needs);
  }

  // An invalid value ends the parse with the option's needs text. For hooks and state, the empty
  // value is still stored. For the others, setIf leaves the default in place.
  void set(const ValuedOption& option, std::string_view value) {
    Options& o = a_.options;
    CheckSettings& check = o.check;
    bool valid = true;
    switch (option.which) {
      case Valued::Hooks:
      case Valued::State:
        // An empty name is no file; as the state's it would read as "missing".
        valid = !value.empty();
        (option.which == Valued::Hooks ? o.hooks : o.state) = value;
        // This is sticky, so a later --hooks does not clear a --state given earlier.
        given_.state = given_.state || option.which == Valued::State;
        break;
      case Valued::Overdue:
        valid = setIf(parseSeconds(value), o.overdue);
        given_.overdue = true;
        break;
      case Valued::Warning:
        valid = setIf(parseThresholdRange(value), check.warning);
        given_.warning = value;
        break;
      case Valued::Critical:
        valid = setIf(parseThresholdRange(value), check.critical);
        given_.critical = value;
        break;
      case Valued::Timeout: {
        const std::optional<int64_t> seconds = parseSeconds(value);
        // A nullopt compares below 0, so an unparsable value fails here like 0 or a negative one.
        // setIf runs only for a positive value.
        valid = seconds > 0 && setIf(seconds, check.timeout);
        given_.timeout = true;
        break;
      }
    }
    if (!valid) end(Arguments::End::Wrong, needs(option));
  }

  // setIf copies the value only when it parsed, and reports whether it did.
  template <typename T>
  static bool setIf(const std::optional<T>& value, T& out) {
    if (value) out = *value;
    return value.has_value();
  }

  void judgeCombinations();

  const int argc_;
  const char* const* const argv_;
  // The index into argv is a member so take can consume the word after a valued option.
  int i_ = 0;
  Arguments a_;
  Given given_;
  int verbose_ = 0;
};

// Each check goes through end, so only the first conflict in this order is reported. For example,
// "--json --check --metrics" reports --json with --check.
void Parser::judgeCombinations() {
  Options& o = a_.options;
  const auto exclusive = [&](bool a, std::string_view aName, bool b, std::string_view bName) {
    if (a && b) {
      end(Arguments::End::Wrong,
          "options " + std::string(aName) + " and " + std::string(bName) + " exclude each other");
    }
  };
  exclusive(given_.json, "--json", given_.check, "--check");
  exclusive(given_.json, "--json", given_.metrics, "--metrics");
  exclusive(given_.metrics, "--metrics", given_.check, "--check");
  // The check of the hook rules reads them alone.
  exclusive(given_.checkHooks, "--check-hooks", given_.json, "--json");
  exclusive(given_.checkHooks, "--check-hooks", given_.metrics, "--metrics");
  exclusive(given_.checkHooks, "--check-hooks", given_.check, "--check");
  exclusive(given_.checkHooks, "--check-hooks", given_.state, "--state");
  exclusive(given_.checkHooks, "--check-hooks", given_.overdue, "--overdue");
  // The output is set even when the arguments were already found wrong. This lets the caller
  // report a bad --check or --check-hooks line in that form.
  o.output = given_.checkHooks ? Output::CheckHooks
             : given_.check    ? Output::Check
             : given_.metrics  ? Output::Metrics
             : given_.json     ? Output::Json
                               : Output::Table;
  // Verbosity is capped at three: "-vvvvv" acts as -vvv.
  o.check.verbosity = std::min(verbose_, 3);
  // Without --check, thresholds, timeout and verbosity mean nothing, so the first one named is an
  // error, --check-hooks runs included. The range comparison below is then skipped.
  if (!given_.check) {
    const char* named = given_.warning    ? "--warning"
                        : given_.critical ? "--critical"
                        : given_.timeout  ? "--timeout"
                        : verbose_ != 0   ? "--verbose"
                                          : nullptr;
    if (named != nullptr)
      end(Arguments::End::Wrong, "option " + std::string(named) + " needs --check");
    return;
  }
  // For a range that was not typed, the message shows the default formatted, with "(the default)"
  // after it.
  if (reachesBeyond(o.check.warning, o.check.critical)) {
    const auto shown = [](const std::optional<std::string>& given, int64_t fallback) {
      return given ? *given : formatSeconds(fallback) + " (the default)";
    };
    end(Arguments::End::Wrong, "option --warning " + shown(given_.warning, kStoreWarningSec) +
                                   " reaches beyond --critical " +
                                   shown(given_.critical, kStoreCriticalSec));
  }
}

}  // namespace

// A fresh Parser is used for each call, so nothing carries over between calls.
Arguments parseArguments(int argc, const char* const* argv) {
  return Parser(argc, argv).parse();
}

// Each line ends with a newline, so help can follow directly.
std::string usageText() {
  return "usage: event-triggerer-status [--hooks FILE] [--state FILE] [--overdue SECONDS]\n"
         "                              [--json | --metrics |\n"
         "                               --check [-w RANGE] [-c RANGE] [-t SECONDS] [-v...]]\n"
         "       event-triggerer-status --check-hooks [--hooks FILE]\n";
}

// The defaults in the help come from the constants the program uses, so they cannot drift.
std::string helpText() {
  // The seven placeholders take the arguments at the end in order. The delay is shown in whole
  // seconds, since the division truncates.
  return fmt::format(
      "Shows when each event and target of the hook rules last fired and when event-triggerer\n"
      "will trigger it next, or why it never will, and when runs last stored the state. Reads\n"
      "only: nothing is created, locked, sent or logged.\n"
      "\n"
      "  --hooks FILE            the hook rules (default {})\n"
      "  --state FILE            the trigger state (default {})\n"
      "  --overdue SECONDS       a pair due for longer is overdue: runs are failing (default {})\n"
      "  --json                  one JSON document instead of the table\n"
      "  --metrics               the same facts as Prometheus metrics (text format 0.0.4)\n"
      "  --check                 one line for a monitor: OK, WARNING, CRITICAL or UNKNOWN;\n"
      "                          CRITICAL when a pair is overdue or held back by a stored time\n"
      "                          ahead of the clock, WARNING for any time ahead of it and for\n"
      "                          findings of --check-hooks\n"
      "  --check-hooks           check the hook rules before they go live: each key that the\n"
      "                          command ignores or that is given twice, unsupported name and\n"
      "                          pair triggered on every run, with its line; OK, WARNING for\n"
      "                          findings, CRITICAL when the command refuses the file, UNKNOWN\n"
      "                          when it cannot be read\n"
      "  -w, --warning RANGE     with --check: WARNING when the last store's age lies outside\n"
      "                          RANGE (default {}: older than that)\n"
      "  -c, --critical RANGE    with --check: CRITICAL when it lies outside RANGE (default {})\n"
      "  -t, --timeout SECONDS   with --check: UNKNOWN when no verdict is reached in time\n"
      "                          (default {})\n"
      "  -v, --verbose           with --check: more detail; up to three times (-vvv)\n"
      "  -h, --help              this text\n"
      "  -V, --version           the version, and the installed command's build id\n"
      "\n"
      "SECONDS is a whole number of seconds (120) or a duration such as 2m or 1h30m. RANGE is\n"
      "as monitoring plugins take it, in SECONDS: 10 (outside 0 to 10), 10: (below 10), ~:10\n"
      "(above 10), 10:20 (outside 10 to 20), @10:20 (inside 10 to 20).\n"
      "The delay comes from DELAY_COLLECTING_EVENTS as for the command ({} s by default).\n"
      "Exit status: 0 shown, 1 a file cannot be read or decoded, 2 wrong arguments; with\n"
      "--check and --check-hooks 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (wrong arguments\n"
      "included, and with --check a file that cannot be read or decoded);\n"
      "with --metrics 0 whenever the metrics were printed, an unreadable file among them.\n",
      kHooksPath, kLastTriggerPath, formatSeconds(kOverdueAfterSec),
      formatSeconds(kStoreWarningSec), formatSeconds(kStoreCriticalSec),
      formatSeconds(kCheckTimeoutSec), kDefaultDelayNs / kNsPerSec);
}

}  // namespace et
