/*
 * Produces the status report as a Prometheus text exposition: one gauge family at a time, each
 * with its HELP and TYPE lines followed by its samples. The whole-store families come first. The
 * per-pair families follow, using label sets built once in pairLabels, whose vector is indexed in
 * step with report.rows. The families for the rule are always written. The time families are left
 * out completely, headers included, when the state could not be read. Every family and sample name
 * starts with kPrefix.
 */
#include "event-triggerer-status/metrics.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer-status/shown.h"
#include "event-triggerer/json_text.h"

namespace et {
namespace {

constexpr std::string_view kPrefix = "event_triggerer_";

// A label value as the format escapes it: a backslash, a double quote and a line feed. Names
// come shown (shown.h), which has no line feed left but a backslash doubled.
void appendLabelValue(std::string& out, std::string_view value) {
  // Each backslash or double quote gets a backslash in front of it. Every other byte is copied
  // unchanged.
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
}

// The label set `{event="...",target="..."}` of each row, made once for the families that
// repeat it.
std::vector<std::string> pairLabels(const StatusReport& report) {
  std::vector<std::string> labels;
  labels.reserve(report.rows.size());
  // The shown form of one name at a time. A single buffer is cleared and reused for every event
  // and target.
  std::string shown;
  for (const StatusRow& row : report.rows) {
    // emplace_back returns the new label string, and the label is built in place through it.
    // Because of the reserve above, the vector does not reallocate during the loop.
    std::string& out = labels.emplace_back("{event=\"");
    shown.clear();
    appendShown(shown, row.event);
    appendLabelValue(out, shown);
    out += "\",target=\"";
    shown.clear();
    appendShown(shown, row.target);
    appendLabelValue(out, shown);
    out += "\"}";
  }
  return labels;
}

// Every family is declared a gauge, including the success flags and the timestamps.
void appendFamily(std::string& out, std::string_view name, std::string_view help) {
  out.append("# HELP ").append(kPrefix).append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(kPrefix).append(name).append(" gauge\n");
}

void appendSample(std::string& out, std::string_view name, std::string_view labels, int64_t value) {
  // The labels come right after the name, with no space between them. An empty label string gives
  // a sample without labels.
  out.append(kPrefix).append(name).append(labels).append(" ");
  appendJsonInt(out, value);
  out += '\n';
}

// The families of the whole store, which every exposition has.
void appendStoreFamilies(std::string& out, const StatusReport& report,
                         const MetricsSources& sources) {
  appendFamily(out, "file_read_success",
               "Whether the file was read and decoded (a missing state file counts as read: "
               "nothing has fired yet).");
  appendSample(out, "file_read_success", "{file=\"hooks\"}", sources.hooksRead ? 1 : 0);
  appendSample(out, "file_read_success", "{file=\"state\"}", sources.stateRead ? 1 : 0);
  appendFamily(out, "last_store_timestamp_seconds",
               "When runs last stored the state: the state file's modification time (absent "
               "while there is none).");
  // While nothing is stored, the family keeps its HELP and TYPE lines but has no sample.
  if (report.store.stored)
    appendSample(out, "last_store_timestamp_seconds", "", *report.store.stored);
  appendFamily(out, "store_ahead_seconds",
               "How far the last store lies ahead of the clock, which has been set back since (0 "
               "when it does not).");
  appendSample(out, "store_ahead_seconds", "", report.storeAhead);
  appendFamily(out, "overdue_after_seconds",
               "How long a pair may be due before it is overdue (--overdue).");
  appendSample(out, "overdue_after_seconds", "", report.overdueAfter);
}

// One per-pair family. `value` draws the sample from a row. When `scheduledOnly` is set, rows
// whose verdict isScheduled rejects get no sample.
struct PairFamily {
  std::string_view name, help;
  bool scheduledOnly;
  int64_t (*value)(const StatusRow&);
};

// The families of each pair; those of the pairs' times only where the state could be read.
constexpr PairFamily kRuleFamilies[] = {
    {"pair_supported", "Whether the command supports the pair's event and target.", false,
     [](const StatusRow& row) -> int64_t {
       // The comparison gives a bool, which converts to 1 or 0. Unsupported events and targets
       // give 0, and every other verdict gives 1.
       return row.status != PairVerdict::UnsupportedEvent &&
              row.status != PairVerdict::UnsupportedTarget;
     }},
    {"pair_enabled", "Whether the pair's rule leaves it enabled.", false,
     [](const StatusRow& row) -> int64_t { return row.enabled; }},
};
// Only the last trigger is sampled for every row. The next trigger, overdue time and ahead time
// are sampled only for scheduled rows.
constexpr PairFamily kTimeFamilies[] = {
    {"pair_last_trigger_timestamp_seconds",
     "When the pair last fired, as the state stores it (0 when it never did).", false,
     [](const StatusRow& row) { return row.last; }},
    {"pair_next_trigger_timestamp_seconds",
     "The first second of the clock at which a run triggers the pair (scheduled pairs).", true,
     [](const StatusRow& row) { return row.next; }},
    {"pair_overdue_seconds",
     "How long a due pair has been due while runs could have triggered it (0 when not due).", true,
     [](const StatusRow& row) { return row.dueFor; }},
    {"pair_ahead_seconds",
     "How far the pair's stored time lies ahead of the reference time, the clock less the delay "
     "(0 when it does not).",
     true, [](const StatusRow& row) { return row.ahead; }},
};

void appendPairFamily(std::string& out, const PairFamily& family, const StatusReport& report,
                      const std::vector<std::string>& labels) {
  appendFamily(out, family.name, family.help);
  // labels[i] is the label set of rows[i]. This holds only because `labels` was built by
  // pairLabels from this same report.
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const StatusRow& row = report.rows[i];
    if (family.scheduledOnly && !isScheduled(row.status)) continue;
    appendSample(out, family.name, labels[i], family.value(row));
  }
}

}  // namespace

std::string formatMetrics(const StatusReport& report, const MetricsSources& sources) {
  std::string out;
  // The reservation allows about 96 bytes for each of 6 families per row, which matches the 2 rule
  // families plus the 4 time families.
  out.reserve(2048 + report.rows.size() * 6 * 96);
  appendStoreFamilies(out, report, sources);
  const std::vector<std::string> labels = pairLabels(report);
  for (const PairFamily& family : kRuleFamilies)
    appendPairFamily(out, family, report, labels);
  for (const PairFamily& family : kTimeFamilies) {
    // The check happens for each family. When the state was not read, all four time families are
    // skipped, while the rule families above are always written.
    if (sources.stateRead) appendPairFamily(out, family, report, labels);
  }
  return out;
}

}  // namespace et
