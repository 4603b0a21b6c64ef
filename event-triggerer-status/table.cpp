#include "event-triggerer-status/table.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "event-triggerer-status/shown.h"

namespace et {
namespace {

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

std::string_view reason(PairVerdict status) {
  switch (status) {
    case PairVerdict::Disabled:
      return "disabled";
    case PairVerdict::UnsupportedEvent:
      return "unsupported event";
    case PairVerdict::UnsupportedTarget:
      return "unsupported target";
    case PairVerdict::Due:
    case PairVerdict::Waiting:
      break;
  }
  return "";
}

void appendLast(Columns& table, int64_t time) {
  if (time == 0) {
    table.text("never");
  } else {
    table.date(time);
  }
}

// " since its folder was made 3m ago", for a state that no run has stored.
void appendNoStateSince(std::string& out, const StatusReport& report) {
  const StoreTime& store = report.store;
  if (!store.noStateSince) return;
  switch (store.noStateSource) {
    case NoStateSince::FolderBirth:
      out += " since its folder was made ";
      break;
    case NoStateSince::ProgramInstall:
      out += " since the program was installed ";
      break;
    case NoStateSince::StateFileMade:
      out += " since it was made ";
      break;
  }
  appendAgo(out, report.now.sec, *store.noStateSince);
}

// "hooks FILE, state FILE, stored DATE (AGE), delay 5m (the default), at DATE ZONE".
void appendHeader(std::string& out, const StatusReport& report, const StatusSources& sources) {
  const StoreTime& store = report.store;
  out += "hooks ";
  appendShown(out, sources.hooksPath);
  out += ", state ";
  appendShown(out, sources.statePath);
  if (!sources.stateFound || (!store.stored && store.noStateSince)) {
    out += sources.stateFound ? " (empty: no run has stored one" : " (none: no run has stored one";
    appendNoStateSince(out, report);
    out += ')';
  } else if (store.stored) {
    out += ", stored ";
    appendLocalDate(out, *store.stored);
    out += " (";
    appendAgo(out, report.now.sec, *store.stored);
    out += ')';
  }
  out += ", delay ";
  out += formatNanoseconds(report.delayNs);
  out += " (";
  out += delayNote(sources.delay);
  out += "), at ";
  appendLocalDate(out, report.now.sec, true);
  out += '\n';
}

// NEXT and LEFT of a row, or the reason in their place; a time stored ahead of the reference
// time is named after LEFT.
void appendNextAndLeft(Columns& table, const StatusRow& row) {
  std::string left;
  switch (row.status) {
    case PairVerdict::Due:
      table.text("now");
      left = row.overdue ? "overdue " + formatSeconds(row.dueFor) : "0s";
      break;
    case PairVerdict::Waiting:
      table.date(row.next);
      left = formatSeconds(row.left);
      break;
    case PairVerdict::Disabled:
    case PairVerdict::UnsupportedEvent:
    case PairVerdict::UnsupportedTarget:
      table.text(reason(row.status));
      return;
  }
  if (row.ahead != 0) left += " (stored " + formatSeconds(row.ahead) + " ahead)";
  table.text(left);
}

// The table of the rules' pairs, and a note on those overdue or stored ahead.
void appendPairs(std::string& out, const StatusReport& report) {
  if (report.rows.empty()) {
    out += "no (event, target) pair in the rules\n";
    return;
  }
  Columns table(report.rows.size() + 1, 6);
  for (std::string_view title : {"EVENT", "TARGET", "PERIOD", "LAST", "NEXT", "LEFT"})
    table.text(title);
  table.endLine();
  bool overdue = false, ahead = false;
  for (const StatusRow& row : report.rows) {
    table.name(row.event);
    table.name(row.target);
    table.text(formatSeconds(row.period));
    appendLast(table, row.last);
    appendNextAndLeft(table, row);
    table.endLine();
    overdue = overdue || row.overdue;
    ahead = ahead || row.ahead != 0;
  }
  table.appendTo(out);
  if (overdue) {
    out += "\noverdue: due for more than ";
    out += formatSeconds(report.overdueAfter);
    out +=
        "; a run every minute would have triggered them, so runs are failing or not "
        "running\n";
  }
  if (ahead) {
    out +=
        "\nstored ahead: after the reference time (the clock less the delay), so runs stored "
        "them with a clock ahead of this one or a smaller delay; each waits that much longer "
        "than its period\n";
  }
}

void appendEventsWithoutTargets(std::string& out, const StatusReport& report) {
  if (report.eventsWithoutTargets.empty()) return;
  out += "\nevents of the rules without a target (nothing to trigger):";
  for (std::string_view event : report.eventsWithoutTargets) {
    out += ' ';
    appendShown(out, event);
  }
  out += '\n';
}

void appendUnused(std::string& out, const StatusReport& report) {
  if (report.unused.empty()) return;
  out += "\nkept in the state but named by no rule (each run writes them back):\n";
  Columns table(report.unused.size() + 1, 3);
  for (std::string_view title : {"EVENT", "TARGET", "LAST"})
    table.text(title);
  table.endLine();
  for (const UnusedEntry& entry : report.unused) {
    table.name(entry.event);
    if (entry.target) {
      table.name(*entry.target);
      appendLast(table, entry.last);
    } else {
      table.text("-");
      table.text("no target");
    }
    table.endLine();
  }
  table.appendTo(out);
}

}  // namespace

std::string formatTable(const StatusReport& report, const StatusSources& sources) {
  std::string out;
  appendHeader(out, report, sources);
  appendPairs(out, report);
  appendEventsWithoutTargets(out, report);
  appendUnused(out, report);
  return out;
}

}  // namespace et
