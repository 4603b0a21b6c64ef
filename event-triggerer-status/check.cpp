#include "event-triggerer-status/check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "event-triggerer-status/shown.h"
#include "event-triggerer/duration.h"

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

// Overdue pairs named in the line of a check; the rest are counted.
constexpr size_t kNamedOverdue = 3;

}  // namespace

std::string formatUnknown(std::string_view problem) {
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
  std::string out = "UNKNOWN - ";
  appendCheckText(out, joined);
  out += '\n';
  return out;
}

CheckResult formatCheck(const StatusReport& report, const StatusSources& sources,
                        const CheckThresholds& thresholds) {
  const std::optional<int64_t> quietSince = report.store.quietSince();
  if (!quietSince) {
    std::string problem = "cannot tell when runs last stored the state: cannot examine ";
    if (sources.stateFound) {
      problem += sources.statePath;
    } else {
      problem += "its folder";
    }
    return {Verdict::Unknown, formatUnknown(problem)};
  }
  // A store after the clock's reading (a clock set back since) counts as one just made.
  const int64_t age = std::max<int64_t>(0, saturate(__int128{report.now.sec} - *quietSince));
  size_t scheduled = 0, overdue = 0;
  for (const StatusRow& row : report.rows) {
    if (isScheduled(row.status)) ++scheduled;
    if (row.overdue) ++overdue;
  }
  Verdict verdict = Verdict::Ok;
  if (overdue != 0 || age > thresholds.critical) {
    verdict = Verdict::Critical;
  } else if (age > thresholds.warning) {
    verdict = Verdict::Warning;
  }

  std::string out(verdictName(verdict));
  out += " - ";
  out += report.store.stored ? "last store " : "no state stored since its folder changed ";
  appendAgo(out, report.now.sec, *quietSince);
  if (age > thresholds.critical) {
    out += " (critical after " + formatSeconds(thresholds.critical) + ')';
  } else if (age > thresholds.warning) {
    out += " (warning after " + formatSeconds(thresholds.warning) + ')';
  }
  const auto pairs = [](size_t n) {
    return std::to_string(n) + (n == 1 ? " scheduled pair" : " scheduled pairs");
  };
  if (overdue != 0) {
    out += ", " + std::to_string(overdue) + " of " + pairs(scheduled) + " overdue:";
    size_t named = 0;
    for (const StatusRow& row : report.rows) {
      if (!row.overdue || named == kNamedOverdue) continue;
      out += named++ == 0 ? " " : ", ";
      appendCheckText(out, row.event);
      out += '/';
      appendCheckText(out, row.target);
      out += " due for " + formatSeconds(row.dueFor);
    }
    if (overdue > named) out += " and " + std::to_string(overdue - named) + " more";
  } else if (scheduled == 0) {
    out += ", no scheduled pair";
  } else {
    out += ", " + pairs(scheduled) + ", none overdue";
  }
  // Performance data as monitoring plugins write it: label=value[unit];warn;crit;min;max.
  out += " | store_age=" + std::to_string(age) + "s;" + std::to_string(thresholds.warning) + ';' +
         std::to_string(thresholds.critical) + ";0";
  out += " pairs=" + std::to_string(scheduled) + ";;;0";
  out += " overdue=" + std::to_string(overdue) + ";;0;0;" + std::to_string(scheduled);
  out += '\n';
  return {verdict, std::move(out)};
}

}  // namespace et
