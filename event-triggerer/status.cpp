#include "event-triggerer/status.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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

}  // namespace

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
                           int64_t delayNs) {
  StatusReport report;
  report.now = clock();
  report.delayNs = delayNs;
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

// A name as a terminal shows it on one line: control characters and bytes that are not UTF-8
// are written as \xNN. `width` counts what it takes on the screen, a column per code point.
struct Shown {
  std::string text;
  size_t width = 0;
};

Shown shown(std::string_view name) {
  Shown s;
  s.text.reserve(name.size());
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    bool valid = false;
    const char32_t cp = decodeUtf8(name, pos, valid);
    if (valid && cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) {
      s.text.append(name.substr(start, pos - start));
      ++s.width;
      continue;
    }
    for (size_t i = start; i < pos; ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      s.text += "\\x";
      s.text += kHex[byte >> 4];
      s.text += kHex[byte & 15];
      s.width += 4;
    }
  }
  return s;
}

Shown plain(std::string text) {
  const size_t width = text.size();
  return {std::move(text), width};
}

// The local date and time, or "@SECONDS" for a time whose year cannot be shown.
std::string localDate(int64_t seconds, bool withZone = false) {
  const std::optional<tm> local = localTimeIfRepresentable(static_cast<time_t>(seconds));
  char text[64];
  if (!local || local->tm_year > 9999 - 1900 ||
      ::strftime(text, sizeof text, withZone ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S",
                 &*local) == 0) {
    std::string out = "@";
    out += std::to_string(seconds);
    return out;
  }
  return text;
}

std::string lastText(int64_t last) {
  return last == 0 ? "never" : localDate(last);
}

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

// Columns of cells two spaces apart. The last cell of a line is not padded and may run on over
// the columns after it (a reason in place of NEXT and LEFT), so it widens no column.
using Line = std::vector<Shown>;

void appendColumns(std::string& out, const std::vector<Line>& lines) {
  std::vector<size_t> widths;
  for (const Line& line : lines) {
    if (widths.size() < line.size()) widths.resize(line.size());
    for (size_t i = 0; i + 1 < line.size(); ++i)
      widths[i] = std::max(widths[i], line[i].width);
  }
  for (const Line& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      out += line[i].text;
      if (i + 1 < line.size()) out.append(widths[i] - line[i].width + 2, ' ');
    }
    out += '\n';
  }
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
  out += shown(sources.hooksPath).text;
  out += ", state ";
  out += shown(sources.statePath).text;
  if (!sources.stateFound) out += " (none yet: nothing has fired)";
  out += ", delay ";
  out += formatNanoseconds(report.delayNs);
  out += " (";
  out += delayNote(sources.delay);
  out += "), at ";
  out += localDate(report.now.sec, true);
  out += '\n';

  if (report.rows.empty()) {
    out += "no (event, target) pair in the rules\n";
  } else {
    std::vector<Line> lines;
    lines.reserve(report.rows.size() + 1);
    lines.push_back({plain("EVENT"), plain("TARGET"), plain("PERIOD"), plain("LAST"), plain("NEXT"),
                     plain("LEFT")});
    for (const StatusRow& row : report.rows) {
      Line line = {shown(row.event), shown(row.target), plain(formatSeconds(row.period)),
                   plain(lastText(row.last))};
      if (row.status == PairStatus::Due) {
        line.push_back(plain("now"));
        line.push_back(plain("0s"));
      } else if (row.status == PairStatus::Waiting) {
        line.push_back(plain(localDate(row.next)));
        line.push_back(plain(formatSeconds(row.left)));
      } else {
        line.push_back(plain(std::string(reason(row.status))));
      }
      lines.push_back(std::move(line));
    }
    appendColumns(out, lines);
  }

  if (!report.eventsWithoutTargets.empty()) {
    out += "\nevents of the rules without a target (nothing to trigger):";
    for (std::string_view event : report.eventsWithoutTargets) {
      out += ' ';
      out += shown(event).text;
    }
    out += '\n';
  }
  if (!report.unused.empty()) {
    out += "\nkept in the state but named by no rule (each run writes them back):\n";
    std::vector<Line> lines;
    lines.reserve(report.unused.size() + 1);
    lines.push_back({plain("EVENT"), plain("TARGET"), plain("LAST")});
    for (const UnusedEntry& entry : report.unused) {
      if (entry.target) {
        lines.push_back({shown(entry.event), shown(*entry.target), plain(lastText(entry.last))});
      } else {
        lines.push_back({shown(entry.event), plain("-"), plain("no target")});
      }
    }
    appendColumns(out, lines);
  }
  return out;
}

namespace {

void appendField(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  appendJsonString(out, name);
  out += ':';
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

  appendField(out, "pairs");
  out += '[';
  for (const StatusRow& row : report.rows) {
    if (out.back() != '[') out += ',';
    out += '{';
    appendField(out, "event");
    appendJsonString(out, row.event);
    appendField(out, "target");
    appendJsonString(out, row.target);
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
    appendField(out, "event");
    appendJsonString(out, entry.event);
    appendField(out, "target");
    if (entry.target) {
      appendJsonString(out, *entry.target);
    } else {
      out += "null";
    }
    appendField(out, "last");
    appendTime(out, entry.last);
    out += '}';
  }
  out += "]}\n";
  return out;
}

}  // namespace et
