#include "event-triggerer-status/check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "event-triggerer-status/read_error.h"
#include "event-triggerer-status/shown.h"
#include "event-triggerer-status/threshold.h"
#include "event-triggerer/verdict.h"

namespace et {
namespace {

// Appends `text` to the line of a check: a monitor takes the first line of the output as the
// status and what follows a "|" as performance data, so line breaks and "|" in a name or an
// error text are written as \xNN like other control characters.
void appendCheckText(std::string& out, std::string_view text) {
  for (size_t bar; (bar = text.find('|')) != std::string_view::npos;) {
    appendShown(out, text.substr(0, bar));
    out += "\\x7c";
    text.remove_prefix(bar + 1);
  }
  appendShown(out, text);
}

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "OK";
    case Verdict::Warning:
      return "WARNING";
    case Verdict::Critical:
      return "CRITICAL";
    case Verdict::Unknown:
      break;
  }
  return "UNKNOWN";
}

// Overdue pairs, and pairs stored ahead, named in the line of a check; the rest are counted.
constexpr size_t kNamedPairs = 3;

// The line of a check that ends with `verdict` for `problem`, on one line.
std::string problemLine(Verdict verdict, std::string_view problem) {
  // Error texts may go on over indented lines ("yaml: unmarshal errors:\n  line 3: ..."); a
  // check's status is one line, so they are joined.
  std::string joined;
  for (size_t pos = 0; pos < problem.size();) {
    const size_t end = std::min(problem.find('\n', pos), problem.size());
    std::string_view line = problem.substr(pos, end - pos);
    if (!joined.empty()) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      joined += joined.back() == ':' ? " " : "; ";
    }
    joined.append(line);
    pos = end + 1;
  }
  std::string out(verdictName(verdict));
  out += " - ";
  appendCheckText(out, joined);
  out += '\n';
  return out;
}

// "2 findings, the first on line 4: ..." or "1 finding, on line 4: ...", `where` after the
// count.
void appendFindings(std::string& out, std::span<const HooksFinding> findings,
                    std::string_view where) {
  out += std::to_string(findings.size());
  out += findings.size() == 1 ? " finding" : " findings";
  out += where;
  out += findings.size() == 1 ? ", on line " : ", the first on line ";
  out += std::to_string(findings.front().line) + ": ";
  appendCheckText(out, findings.front().text);
}

}  // namespace

std::string formatUnknown(std::string_view problem) {
  return problemLine(Verdict::Unknown, problem);
}

namespace {

std::string unknownStoreProblem(const StatusSources& sources) {
  std::string problem = "cannot tell when runs last stored the state: ";
  if (sources.stateFound) {
    problem += "cannot examine ";
    problem += sources.statePath;
  } else {
    problem += "no state file, and neither its folder's birth nor the program's install is known";
  }
  return problem;
}

struct Tally {
  size_t scheduled = 0;  // supported and enabled pairs
  size_t overdue = 0;
  size_t ahead = 0;  // stored ahead of the reference time
  size_t heldBack = 0;
};

Tally tallyOf(const StatusReport& report) {
  Tally tally;
  for (const StatusRow& row : report.rows) {
    if (isScheduled(row.status)) ++tally.scheduled;
    if (row.overdue) ++tally.overdue;
    if (row.ahead != 0) ++tally.ahead;
    if (row.heldBack) ++tally.heldBack;
  }
  return tally;
}

// Critical when events are late or lost, or runs stopped for long; a warning when runs have
// stopped storing, or when a time lies ahead of the clock: the clock was set back, and the
// times stored while it was fast hold pairs back or make the store look new.
Verdict verdictOf(const StatusReport& report, const Tally& tally, int64_t age,
                  const CheckSettings& settings, bool hooksFindings) {
  if (tally.overdue != 0 || tally.heldBack != 0 || settings.critical.alerts(age)) {
    return Verdict::Critical;
  }
  if (settings.warning.alerts(age) || report.storeAhead != 0 || tally.ahead != 0 || hooksFindings) {
    return Verdict::Warning;
  }
  return Verdict::Ok;
}

// "last store 5m ago", or without a state file what the runs have left no mark since.
void appendStore(std::string& out, const StatusReport& report, int64_t quietSince) {
  if (report.store.stored) {
    out += "last store ";
  } else if (report.store.noStateSource == NoStateSince::FolderBirth) {
    out += "no state stored since its folder was made ";
  } else {
    out += "no state stored since the program was installed ";
  }
  appendAgo(out, report.now.sec, quietSince);
}

// Which threshold the age passed and how: " (critical after 10m)".
void appendThresholdNote(std::string& out, int64_t age, const CheckSettings& settings) {
  const bool critical = settings.critical.alerts(age);
  if (!critical && !settings.warning.alerts(age)) return;
  const ThresholdRange& range = critical ? settings.critical : settings.warning;
  out += critical ? " (critical " : " (warning ";
  if (range.inside) {
    const bool from = range.start && *range.start > 0;
    if (from) out += "from " + formatSeconds(*range.start);
    if (from && range.end) out += " to " + formatSeconds(*range.end);
    if (from && !range.end) out += " on";
    if (!from && range.end) out += "up to " + formatSeconds(*range.end);
    if (!from && !range.end) out += "at any age";
  } else if (range.end && age > *range.end) {
    out += "after " + formatSeconds(*range.end);
  } else {
    out += "under " + formatSeconds(range.start.value_or(0));
  }
  out += ')';
}

void appendPairName(std::string& out, const StatusRow& row) {
  appendCheckText(out, row.event);
  out += '/';
  appendCheckText(out, row.target);
}

// The scheduled pairs, and the first `named` overdue ones by name with how long each is due.
void appendPairs(std::string& out, const StatusReport& report, const Tally& tally, size_t named) {
  const auto pairs = [](size_t n) {
    return std::to_string(n) + (n == 1 ? " scheduled pair" : " scheduled pairs");
  };
  if (tally.overdue == 0) {
    out += tally.scheduled == 0 ? ", no scheduled pair"
                                : ", " + pairs(tally.scheduled) + ", none overdue";
    return;
  }
  out += ", " + std::to_string(tally.overdue) + " of " + pairs(tally.scheduled) + " overdue:";
  size_t shown = 0;
  for (const StatusRow& row : report.rows) {
    if (!row.overdue || shown == named) continue;
    out += shown++ == 0 ? " " : ", ";
    appendPairName(out, row);
    out += " due for " + formatSeconds(row.dueFor);
  }
  if (tally.overdue > shown) out += " and " + std::to_string(tally.overdue - shown) + " more";
}

// The pairs stored ahead of the reference time, the first `named` of them by name with how far,
// and whether that holds one back by more than its period.
void appendAhead(std::string& out, const StatusReport& report, const Tally& tally, size_t named) {
  if (tally.ahead == 0) return;
  out += ", " + std::to_string(tally.ahead) + " stored ahead of the reference time:";
  size_t shown = 0;
  for (const StatusRow& row : report.rows) {
    if (row.ahead == 0 || shown == named) continue;
    out += shown++ == 0 ? " " : ", ";
    appendPairName(out, row);
    out += " by " + formatSeconds(row.ahead);
    if (row.heldBack) out += " (more than its period of " + formatSeconds(row.period) + ')';
  }
  if (tally.ahead > shown) out += " and " + std::to_string(tally.ahead - shown) + " more";
}

// Performance data as monitoring plugins write them: label=value[unit];warn;crit;min;max.
void appendPerformance(std::string& out, int64_t age, const Tally& tally,
                       const CheckSettings& settings) {
  out += " | store_age=" + std::to_string(age) + "s;" + formatThresholdRange(settings.warning) +
         ';' + formatThresholdRange(settings.critical) + ";0";
  out += " pairs=" + std::to_string(tally.scheduled) + ";;;0";
  out += " overdue=" + std::to_string(tally.overdue) + ";;0;0;" + std::to_string(tally.scheduled);
}

// -vv: what the check read and the settings it judged by, on a line of its own.
void appendSettingsLine(std::string& out, const StatusReport& report, const StatusSources& sources,
                        const CheckSettings& settings) {
  out += "hooks ";
  appendCheckText(out, sources.hooksPath);
  out += ", state ";
  appendCheckText(out, sources.statePath);
  out += ", delay " + formatNanoseconds(report.delayNs) + " (";
  out += delayNote(sources.delay);
  out += "), --overdue " + formatSeconds(report.overdueAfter);
  out += ", -w " + formatThresholdRange(settings.warning);
  out += ", -c " + formatThresholdRange(settings.critical);
  out += ", -t " + formatSeconds(settings.timeout) + '\n';
}

// Unix time in seconds with nine decimals, from nanoseconds: "1700000000.250000000".
void appendUnixTime(std::string& out, __int128 ns) {
  __int128 sec = ns / kNsPerSec, nsec = ns % kNsPerSec;
  if (nsec < 0) {
    nsec += kNsPerSec;
    --sec;
  }
  out += std::to_string(saturate(sec));
  const std::string digits = std::to_string(static_cast<int64_t>(nsec));
  out += '.' + std::string(9 - digits.size(), '0') + digits;
}

// -vvv: the times the verdict rests on and what the files held, on a line of its own.
void appendBasisLine(std::string& out, const StatusReport& report, const Tally& tally) {
  const __int128 clockNs = __int128{report.now.sec} * kNsPerSec + report.now.nsec;
  out += "clock ";
  appendUnixTime(out, clockNs);
  out += ", reference time ";
  appendUnixTime(out, clockNs - report.delayNs);
  out += ", store time ";
  const StoreTime& store = report.store;
  if (store.stored) {
    out += std::to_string(*store.stored) + " (the state file's modification time)";
  } else {
    out += std::to_string(*store.noStateSince);
    out += store.noStateSource == NoStateSince::FolderBirth ? " (the folder's birth time)"
                                                            : " (the program's install time)";
  }
  out += ", pairs in the rules: " + std::to_string(report.rows.size()) +
         ", scheduled: " + std::to_string(tally.scheduled) +
         ", entries of the state no rule names: " + std::to_string(report.unused.size()) + '\n';
}

}  // namespace

CheckResult formatCheck(const StatusReport& report, const StatusSources& sources,
                        const CheckSettings& settings,
                        std::span<const HooksFinding> hooksFindings) {
  const std::optional<int64_t> quietSince = report.store.quietSince();
  if (!quietSince) return {Verdict::Unknown, formatUnknown(unknownStoreProblem(sources))};
  // A store after the clock's reading (a clock set back since) has the age 0, and is a fault
  // of its own (verdictOf).
  const int64_t age = std::max<int64_t>(0, saturate(__int128{report.now.sec} - *quietSince));
  const Tally tally = tallyOf(report);
  const Verdict verdict = verdictOf(report, tally, age, settings, !hooksFindings.empty());
  const size_t named = settings.verbosity >= 1 ? SIZE_MAX : kNamedPairs;

  std::string out(verdictName(verdict));
  out += " - ";
  appendStore(out, report, *quietSince);
  appendThresholdNote(out, age, settings);
  appendPairs(out, report, tally, named);
  appendAhead(out, report, tally, named);
  if (!hooksFindings.empty()) {
    out += ", ";
    appendFindings(out, hooksFindings, " in the hooks file");
  }
  appendPerformance(out, age, tally, settings);
  out += '\n';
  if (settings.verbosity >= 2) appendSettingsLine(out, report, sources, settings);
  if (settings.verbosity >= 3) appendBasisLine(out, report, tally);
  return {verdict, std::move(out)};
}

CheckResult formatHooksCheck(std::string_view path, const Result<HooksRead>& read) {
  if (!read) {
    const Verdict verdict = isDecodingError(read.error()) ? Verdict::Critical : Verdict::Unknown;
    return {verdict, problemLine(verdict, hooksProblem(path, read.error()))};
  }
  size_t pairs = 0, scheduled = 0;
  for (const auto& [event, targets] : read->rules.Rules) {
    for (const auto& [target, rule] : targets) {
      ++pairs;
      if (!skipOf(event, target, rule)) ++scheduled;
    }
  }
  const std::vector<HooksFinding>& findings = read->findings;
  const Verdict verdict = findings.empty() ? Verdict::Ok : Verdict::Warning;
  std::string out(verdictName(verdict));
  out += " - ";
  appendCheckText(out, path);
  out += ": " + std::to_string(pairs) + (pairs == 1 ? " pair, " : " pairs, ") +
         std::to_string(scheduled) + " scheduled, ";
  if (findings.empty()) {
    out += "no findings\n";
    return {verdict, std::move(out)};
  }
  appendFindings(out, findings, "");
  out += '\n';
  for (const HooksFinding& finding : findings) {
    appendCheckText(out, path);
    out += ':' + std::to_string(finding.line) + ": ";
    appendCheckText(out, finding.text);
    out += '\n';
  }
  return {verdict, std::move(out)};
}

}  // namespace et
