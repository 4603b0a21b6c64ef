#include "event-triggerer/status.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/local_time.h"
#include "base/utf8.h"
#include "event-triggerer/duration.h"
#include "event-triggerer/json_text.h"
#include "event-triggerer/schedule.h"
#include "event-triggerer/settings.h"

namespace et {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t saturate(__int128 value) {
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<int64_t>(value);
}

// The stored time of `target` under `event`, looked up as the walk over the rules does: an
// event missing from the state or read as null has none, and none is 0.
int64_t storedTime(const lastTrigger* state, std::string_view event, std::string_view target) {
  if (state == nullptr) return 0;
  const auto times = state->find(event);
  if (times == state->end() || !times->second.has_value()) return 0;
  const auto time = times->second->find(target);
  return time == times->second->end() ? 0 : time->second;
}

void addUnused(const lastTrigger& state, const config& rules, StatusReport& report) {
  for (const auto& [event, times] : state) {
    const auto rule = rules.Rules.find(event);
    if (!times.has_value() || times->empty()) {
      if (rule == rules.Rules.end()) report.unused.push_back({event, std::nullopt, 0});
      continue;
    }
    for (const auto& [target, time] : *times) {
      if (rule == rules.Rules.end() || !rule->second.contains(target)) {
        report.unused.push_back({event, target, time});
      }
    }
  }
}

// What tells one state file from the next: each store renames a new file over the old one.
struct FileMark {
  bool present = false;
  struct stat st {};
  bool operator==(const FileMark& other) const {
    if (present != other.present) return false;
    return !present || (st.st_dev == other.st.st_dev && st.st_ino == other.st.st_ino &&
                        st.st_mtim.tv_sec == other.st.st_mtim.tv_sec &&
                        st.st_mtim.tv_nsec == other.st.st_mtim.tv_nsec);
  }
};

FileMark markOf(const std::string& path) {
  FileMark mark;
  mark.present = ::stat(path.c_str(), &mark.st) == 0;
  return mark;
}

}  // namespace

Result<StateRead> readStateAndStoreTime(std::string_view path) {
  const std::string file(path);
  // A run that replaces the file while it is read would pair the time of one file with the
  // content of the other; a look on either side of the read tells. Runs store a minute apart,
  // each under the state folder's lock, so the second read finds the file unchanged, and the
  // third, never needed, only bounds the loop.
  FileMark before = markOf(file);
  for (int attempt = 1;; ++attempt) {
    Result<std::optional<lastTrigger>> state = readLastTriggerIfPresent(path);
    if (!state) return fail(state.error());
    const FileMark after = markOf(file);
    if (after == before || attempt == 3) {
      StateRead read{std::move(*state), {}};
      if (read.state && after.present) {
        read.store.stored = after.st.st_mtim.tv_sec;
      } else if (!read.state) {
        const size_t slash = file.rfind('/');
        struct stat folder;
        if (::stat(slash == std::string::npos ? "." : file.substr(0, slash + 1).c_str(), &folder) ==
            0) {
          read.store.folderChanged = folder.st_mtim.tv_sec;
        }
      }
      return read;
    }
    before = after;
  }
}

int64_t firstDueSecond(int64_t delayNs, int64_t stored, uint32_t period) {
  // decide() finds a pair due once T = clock - delay is `period` whole seconds past the stored
  // time, counted toward zero: at (stored + period) s, or for period 0 as soon as T is less
  // than a second before the stored time.
  const __int128 T = period == 0 ? (static_cast<__int128>(stored) - 1) * kNsPerSec + 1
                                 : (static_cast<__int128>(stored) + period) * kNsPerSec;
  const __int128 clockNs = T + delayNs;
  __int128 second = clockNs / kNsPerSec;
  if (clockNs % kNsPerSec > 0) ++second;
  // So far from now that no clock reaches it (and decide's own arithmetic would overflow).
  constexpr __int128 kReach = int64_t{1} << 62;
  if (second > kReach || second < -kReach) return saturate(second);
  // decide() takes its last step in double precision, which finds a long period due up to a
  // few hundred nanoseconds early; its own answer is the one that counts.
  auto s = static_cast<int64_t>(second);
  while (decide({s - 1, 0}, delayNs, stored, period).due)
    --s;
  while (!decide({s, 0}, delayNs, stored, period).due)
    ++s;
  return s;
}

StatusReport computeStatus(const config& rules, const lastTrigger* state, Clock clock,
                           int64_t delayNs, const StoreTime& store, int64_t overdueAfter) {
  StatusReport report;
  report.now = clock();
  report.delayNs = delayNs;
  report.store = store;
  report.overdueAfter = overdueAfter;
  const std::optional<int64_t> quietSince = store.quietSince();
  size_t pairs = 0;
  for (const auto& [event, targets] : rules.Rules)
    pairs += targets.size();
  report.rows.reserve(pairs);
  for (const auto& [event, targets] : rules.Rules) {
    if (targets.empty()) report.eventsWithoutTargets.push_back(event);
    const bool eventOk = eventSupported(event);
    for (const auto& [target, rule] : targets) {
      StatusRow row;
      row.event = event;
      row.target = target;
      row.period = rule.Period;
      row.last = storedTime(state, event, target);
      if (!eventOk) {
        row.status = PairStatus::UnsupportedEvent;
      } else if (!targetTypeSupported(target)) {
        row.status = PairStatus::UnsupportedTarget;
      } else if (rule.Enabled.has_value() && !*rule.Enabled) {
        row.status = PairStatus::Disabled;
      } else {
        const Decision d = decide(report.now, delayNs, row.last, rule.Period);
        row.next = firstDueSecond(delayNs, row.last, rule.Period);
        if (d.due) {
          row.status = PairStatus::Due;
          row.next = std::min(row.next, report.now.sec);
          if (quietSince) {
            const int64_t since = std::max(row.next, *quietSince);
            row.dueFor = std::max<int64_t>(0, saturate(__int128{report.now.sec} - since));
            row.overdue = row.dueFor > overdueAfter;
          }
        } else {
          row.status = PairStatus::Waiting;
          row.left = saturate(static_cast<__int128>(row.next) - report.now.sec);
        }
      }
      report.rows.push_back(row);
    }
  }
  if (state != nullptr) addUnused(*state, rules, report);
  return report;
}

namespace {

// Appends `name` as a terminal shows it on one line, and so that two different names never look
// the same: control characters and bytes that are not UTF-8 are written as \xNN, and a
// backslash as \\. Returns what it takes on the screen, a column per code point.
size_t appendShown(std::string& out, std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  size_t width = 0;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    bool valid = false;
    const char32_t cp = decodeUtf8(name, pos, valid);
    if (cp == '\\') {
      out.append("\\\\");
      width += 2;
      continue;
    }
    if (valid && cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) {
      out.append(name.substr(start, pos - start));
      ++width;
      continue;
    }
    for (size_t i = start; i < pos; ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      out.append(escape, sizeof escape);
      width += sizeof escape;
    }
  }
  return width;
}

// Appends the local date and time, or "@SECONDS" for a time whose year cannot be shown.
void appendLocalDate(std::string& out, int64_t seconds, bool withZone = false) {
  const std::optional<tm> local = localTimeIfRepresentable(static_cast<time_t>(seconds));
  char text[64];
  size_t size = 0;
  if (local && local->tm_year <= 9999 - 1900) {
    size = ::strftime(text, sizeof text, withZone ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S",
                      &*local);
  }
  if (size == 0) {
    out += '@';
    out += std::to_string(seconds);
  } else {
    out.append(text, size);
  }
}

// Lines of cells set in columns two spaces apart. The text of every cell is kept in one buffer,
// so a table of many rows costs no allocation per cell. The last cell of a line is not padded
// and may run on over the columns after it (a reason in place of NEXT and LEFT), so it widens
// no column.
class Columns {
 public:
  // Room for `lines` lines of `cells` cells.
  Columns(size_t lines, size_t cells) {
    text_.reserve(lines * cells * 12);
    cells_.reserve(lines * cells);
    lines_.reserve(lines);
  }

  void name(std::string_view name) {
    add([&] { return appendShown(text_, name); });
  }
  void text(std::string_view text) {
    add([&] {
      text_.append(text);
      return text.size();
    });
  }
  void date(int64_t seconds) {
    add([&] {
      const size_t start = text_.size();
      appendLocalDate(text_, seconds);
      return text_.size() - start;
    });
  }
  // Ends the line; its cells from the last call on.
  void endLine() {
    const size_t first = lines_.empty() ? 0 : lines_.back();
    for (size_t i = first; i + 1 < cells_.size(); ++i) {
      const size_t column = i - first;
      if (widths_.size() <= column) widths_.resize(column + 1);
      widths_[column] = std::max(widths_[column], cells_[i].width);
    }
    lines_.push_back(cells_.size());
  }

  void appendTo(std::string& out) const {
    out.reserve(out.size() + text_.size() + 2 * cells_.size() + lines_.size() * 16);
    size_t first = 0;
    for (const size_t end : lines_) {
      for (size_t i = first; i < end; ++i) {
        const Cell& cell = cells_[i];
        out.append(text_, cell.begin, cell.size);
        if (i + 1 < end) out.append(widths_[i - first] - cell.width + 2, ' ');
      }
      out += '\n';
      first = end;
    }
  }

 private:
  struct Cell {
    size_t begin, size, width;
  };

  template <typename Append>
  void add(Append append) {
    const size_t begin = text_.size();
    const size_t width = append();
    cells_.push_back({begin, text_.size() - begin, width});
  }

  std::string text_;
  std::vector<Cell> cells_;
  std::vector<size_t> lines_;  // the end of each line in cells_
  std::vector<size_t> widths_;
};

std::string_view reason(PairStatus status) {
  switch (status) {
    case PairStatus::Disabled:
      return "disabled";
    case PairStatus::UnsupportedEvent:
      return "unsupported event";
    case PairStatus::UnsupportedTarget:
      return "unsupported target";
    case PairStatus::Due:
    case PairStatus::Waiting:
      break;
  }
  return "";
}

std::string_view statusName(PairStatus status) {
  switch (status) {
    case PairStatus::Due:
      return "due";
    case PairStatus::Waiting:
      return "waiting";
    case PairStatus::Disabled:
      return "disabled";
    case PairStatus::UnsupportedEvent:
      return "unsupported_event";
    case PairStatus::UnsupportedTarget:
      return "unsupported_target";
  }
  return "";
}

std::string_view delayNote(StatusSources::Delay delay) {
  switch (delay) {
    case StatusSources::Delay::Default:
      return "the default";
    case StatusSources::Delay::Environment:
      return "DELAY_COLLECTING_EVENTS";
    case StatusSources::Delay::InvalidEnvironment:
      return "the default: DELAY_COLLECTING_EVENTS is not a duration";
  }
  return "";
}

// Appends how long ago the Unix seconds `time` were at `now`: "5m ago", or for a time after
// it (a clock set back since) "5m ahead of the clock".
void appendAgo(std::string& out, int64_t now, int64_t time) {
  const int64_t age = saturate(__int128{now} - time);
  if (age >= 0) {
    out += formatSeconds(age);
    out += " ago";
  } else {
    out += formatSeconds(saturate(-__int128{age}));
    out += " ahead of the clock";
  }
}

std::string_view delayName(StatusSources::Delay delay) {
  switch (delay) {
    case StatusSources::Delay::Default:
      return "default";
    case StatusSources::Delay::Environment:
      return "environment";
    case StatusSources::Delay::InvalidEnvironment:
      return "invalid_environment";
  }
  return "";
}

}  // namespace

std::string formatTable(const StatusReport& report, const StatusSources& sources) {
  std::string out;
  out += "hooks ";
  appendShown(out, sources.hooksPath);
  out += ", state ";
  appendShown(out, sources.statePath);
  if (!sources.stateFound) {
    out += " (none: no run has stored one";
    if (report.store.folderChanged) {
      out += " since its folder changed ";
      appendAgo(out, report.now.sec, *report.store.folderChanged);
    }
    out += ')';
  } else if (report.store.stored) {
    out += ", stored ";
    appendLocalDate(out, *report.store.stored);
    out += " (";
    appendAgo(out, report.now.sec, *report.store.stored);
    out += ')';
  }
  out += ", delay ";
  out += formatNanoseconds(report.delayNs);
  out += " (";
  out += delayNote(sources.delay);
  out += "), at ";
  appendLocalDate(out, report.now.sec, true);
  out += '\n';

  const auto last = [](Columns& table, int64_t time) {
    if (time == 0) {
      table.text("never");
    } else {
      table.date(time);
    }
  };
  size_t overdue = 0;
  if (report.rows.empty()) {
    out += "no (event, target) pair in the rules\n";
  } else {
    Columns table(report.rows.size() + 1, 6);
    for (std::string_view title : {"EVENT", "TARGET", "PERIOD", "LAST", "NEXT", "LEFT"})
      table.text(title);
    table.endLine();
    for (const StatusRow& row : report.rows) {
      table.name(row.event);
      table.name(row.target);
      table.text(formatSeconds(row.period));
      last(table, row.last);
      if (row.status == PairStatus::Due) {
        table.text("now");
        table.text(row.overdue ? "overdue " + formatSeconds(row.dueFor) : "0s");
        overdue += row.overdue ? 1 : 0;
      } else if (row.status == PairStatus::Waiting) {
        table.date(row.next);
        table.text(formatSeconds(row.left));
      } else {
        table.text(reason(row.status));
      }
      table.endLine();
    }
    table.appendTo(out);
  }
  if (overdue != 0) {
    out += "\noverdue: due for more than ";
    out += formatSeconds(report.overdueAfter);
    out +=
        "; a run every minute would have triggered them, so runs are failing or not "
        "running\n";
  }

  if (!report.eventsWithoutTargets.empty()) {
    out += "\nevents of the rules without a target (nothing to trigger):";
    for (std::string_view event : report.eventsWithoutTargets) {
      out += ' ';
      appendShown(out, event);
    }
    out += '\n';
  }
  if (!report.unused.empty()) {
    out += "\nkept in the state but named by no rule (each run writes them back):\n";
    Columns table(report.unused.size() + 1, 3);
    for (std::string_view title : {"EVENT", "TARGET", "LAST"})
      table.text(title);
    table.endLine();
    for (const UnusedEntry& entry : report.unused) {
      table.name(entry.event);
      if (entry.target) {
        table.name(*entry.target);
        last(table, entry.last);
      } else {
        table.text("-");
        table.text("no target");
      }
      table.endLine();
    }
    table.appendTo(out);
  }
  return out;
}

namespace {

void appendField(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  appendJsonString(out, name);
  out += ':';
}

// A name as "field":"text", the text as the event messages write it (a byte that is not UTF-8
// as U+FFFD); a name that is not UTF-8 has its exact bytes in "field_base64" beside it, so that
// two different names never look the same.
void appendName(std::string& out, std::string_view field, std::string_view name) {
  appendField(out, field);
  appendJsonString(out, name);
  if (isValidUtf8(name)) return;
  appendField(out, std::string(field) + "_base64");
  out += '"';
  appendBase64(out, name);
  out += '"';
}

void appendTime(std::string& out, int64_t time) {
  if (time == 0) {
    out += "null";
  } else {
    appendJsonInt(out, time);
  }
}

}  // namespace

std::string formatJson(const StatusReport& report, const StatusSources& sources) {
  std::string out = "{";
  out.reserve(128 + report.rows.size() * 128 + report.unused.size() * 64);
  appendField(out, "hooks_file");
  appendJsonString(out, sources.hooksPath);
  appendField(out, "state_file");
  appendJsonString(out, sources.statePath);
  appendField(out, "state_found");
  out += sources.stateFound ? "true" : "false";
  appendField(out, "now");
  appendJsonInt(out, report.now.sec);
  appendField(out, "delay_ns");
  appendJsonInt(out, report.delayNs);
  appendField(out, "delay_source");
  appendJsonString(out, delayName(sources.delay));
  const auto optionalInt = [&](std::string_view name, std::optional<int64_t> value) {
    appendField(out, name);
    if (value) {
      appendJsonInt(out, *value);
    } else {
      out += "null";
    }
  };
  const StoreTime& store = report.store;
  optionalInt("stored", store.stored);
  optionalInt("stored_age", store.stored ? std::optional<int64_t>(
                                               saturate(__int128{report.now.sec} - *store.stored))
                                         : std::nullopt);
  optionalInt("folder_changed", store.folderChanged);
  appendField(out, "overdue_after");
  appendJsonInt(out, report.overdueAfter);

  appendField(out, "pairs");
  out += '[';
  for (const StatusRow& row : report.rows) {
    if (out.back() != '[') out += ',';
    out += '{';
    appendName(out, "event", row.event);
    appendName(out, "target", row.target);
    appendField(out, "period");
    appendJsonInt(out, row.period);
    appendField(out, "last");
    appendTime(out, row.last);
    appendField(out, "status");
    appendJsonString(out, statusName(row.status));
    const bool scheduled = row.status == PairStatus::Due || row.status == PairStatus::Waiting;
    appendField(out, "next");
    if (scheduled) {
      appendJsonInt(out, row.next);
    } else {
      out += "null";
    }
    appendField(out, "left");
    if (scheduled) {
      appendJsonInt(out, row.left);
    } else {
      out += "null";
    }
    const bool timed = row.status == PairStatus::Due && store.quietSince();
    optionalInt("due_for", timed ? std::optional<int64_t>(row.dueFor) : std::nullopt);
    appendField(out, "overdue");
    out += row.overdue ? "true" : "false";
    out += '}';
  }
  out += ']';

  appendField(out, "events_without_targets");
  out += '[';
  for (std::string_view event : report.eventsWithoutTargets) {
    if (out.back() != '[') out += ',';
    appendJsonString(out, event);
  }
  out += ']';

  appendField(out, "unused");
  out += '[';
  for (const UnusedEntry& entry : report.unused) {
    if (out.back() != '[') out += ',';
    out += '{';
    appendName(out, "event", entry.event);
    if (entry.target) {
      appendName(out, "target", *entry.target);
    } else {
      appendField(out, "target");
      out += "null";
    }
    appendField(out, "last");
    appendTime(out, entry.last);
    out += '}';
  }
  out += "]}\n";
  return out;
}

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
    if (row.status == PairStatus::Due || row.status == PairStatus::Waiting) ++scheduled;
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
