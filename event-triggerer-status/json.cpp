/*
 * Builds the status report as one JSON object by appending text to a single string. Each field
 * goes through appendField, which decides on the separating comma by looking at the last character
 * written. Because of that, every object and array must be opened with '{' or '[' before its first
 * member is appended. formatJson writes the head fields, then the arrays "pairs",
 * "events_without_targets" and "unused", then the store fields added later. Absent values are
 * written as JSON null: a zero time, an empty optional, or a value that only counts for some
 * verdicts.
 */
#include "event-triggerer-status/json.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/utf8.h"
#include "event-triggerer/json_text.h"

namespace et {
namespace {

// The word written for a verdict in each pair's "status" field.
std::string_view statusName(PairVerdict status) {
  switch (status) {
    case PairVerdict::Due:
      return "due";
    case PairVerdict::Waiting:
      return "waiting";
    case PairVerdict::Disabled:
      return "disabled";
    case PairVerdict::UnsupportedEvent:
      return "unsupported_event";
    case PairVerdict::UnsupportedTarget:
      return "unsupported_target";
  }
  return "";
}

// The word written for "delay_source", which tells where the delay setting came from.
std::string_view delayName(DelaySource delay) {
  switch (delay) {
    case DelaySource::Default:
      return "default";
    case DelaySource::Environment:
      return "environment";
    case DelaySource::InvalidEnvironment:
      return "invalid_environment";
  }
  return "";
}

// Writes `"name":` and puts a comma first unless the string ends in '{', so the first field of an
// object has none. `out` must not be empty when this is called, because back() is read.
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
  // A valid name writes only its text field, so a "_base64" field appears only for the names whose
  // bytes need it.
  if (isValidUtf8(name)) return;
  // The key is the field name with "_base64" added, for example "event_base64", and it comes right
  // after the text of the same name.
  appendField(out, std::string(field) + "_base64");
  out += '"';
  appendBase64(out, name);
  out += '"';
}

void appendTime(std::string& out, int64_t time) {
  // A time of 0 stands for "never", as when a pair never fired, and is written as null instead of
  // a time of 0.
  if (time == 0) {
    out += "null";
  } else {
    appendJsonInt(out, time);
  }
}

// Writes `"name":` and then the value, or null when the optional is empty.
void appendOptionalInt(std::string& out, std::string_view name, std::optional<int64_t> value) {
  appendField(out, name);
  if (value) {
    appendJsonInt(out, *value);
  } else {
    out += "null";
  }
}

// The word written for "no_state_since_source", which is only shown when "no_state_since" has a
// value.
std::string_view noStateSinceName(NoStateSince source) {
  switch (source) {
    case NoStateSince::FolderBirth:
      return "folder_birth";
    case NoStateSince::ProgramInstall:
      return "program_install";
    case NoStateSince::StateFileMade:
      return "state_file_made";
  }
  return "";
}

// The fields of the document before its arrays: what was read, the clock and the store.
void appendHead(std::string& out, const StatusReport& report, const StatusSources& sources) {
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
  const StoreTime& store = report.store;
  appendOptionalInt(out, "stored", store.stored);
  // The age is now less the stored time, taken in 128 bits so the subtraction cannot overflow
  // int64_t, then passed through saturate. For example, now 1700001000 and stored 1700000400 give
  // 600. With no stored time, the age is null too.
  appendOptionalInt(out, "stored_age",
                    store.stored
                        ? std::optional<int64_t>(saturate(__int128{report.now.sec} - *store.stored))
                        : std::nullopt);
  appendOptionalInt(out, "folder_changed", store.folderChanged);
  appendField(out, "overdue_after");
  appendJsonInt(out, report.overdueAfter);
}

// The fields of the store that came after the others: a new field goes to the end of its
// object, so that the older ones keep their places in the text.
void appendLaterStoreFields(std::string& out, const StatusReport& report) {
  const StoreTime& store = report.store;
  appendOptionalInt(out, "no_state_since", store.noStateSince);
  appendField(out, "no_state_since_source");
  // The source is written only beside a time, so that it never explains a null "no_state_since".
  if (store.noStateSince) {
    appendJsonString(out, noStateSinceName(store.noStateSource));
  } else {
    out += "null";
  }
  // store_ahead is shown only when store.quietSince() holds, and otherwise null, even though
  // report.storeAhead always has a value.
  appendOptionalInt(out, "store_ahead",
                    store.quietSince() ? std::optional<int64_t>(report.storeAhead) : std::nullopt);
}

void appendPair(std::string& out, const StatusRow& row, const StoreTime& store) {
  out += '{';
  appendName(out, "event", row.event);
  appendName(out, "target", row.target);
  appendField(out, "period");
  appendJsonInt(out, row.period);
  appendField(out, "last");
  appendTime(out, row.last);
  appendField(out, "status");
  appendJsonString(out, statusName(row.status));
  // "next", "left" and "ahead" mean something only for the verdicts that isScheduled accepts. For
  // the others they are null, such as a disabled or unsupported pair.
  const bool scheduled = isScheduled(row.status);
  const auto ifScheduled = [&](int64_t value) {
    return scheduled ? std::optional<int64_t>(value) : std::nullopt;
  };
  appendOptionalInt(out, "next", ifScheduled(row.next));
  appendOptionalInt(out, "left", ifScheduled(row.left));
  // due_for needs both a due verdict and a true store.quietSince(). Without them it stays null,
  // even for a due pair.
  const bool timed = row.status == PairVerdict::Due && store.quietSince();
  appendOptionalInt(out, "due_for", timed ? std::optional<int64_t>(row.dueFor) : std::nullopt);
  appendField(out, "overdue");
  out += row.overdue ? "true" : "false";
  appendOptionalInt(out, "ahead", ifScheduled(row.ahead));
  appendField(out, "held_back");
  out += row.heldBack ? "true" : "false";
  out += '}';
}

void appendUnused(std::string& out, const UnusedEntry& entry) {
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

}  // namespace

std::string formatJson(const StatusReport& report, const StatusSources& sources) {
  std::string out = "{";
  // The reservation is only an estimate from the numbers of rows and unused entries. A longer text
  // still fits, because the string grows.
  out.reserve(160 + report.rows.size() * 160 + report.unused.size() * 64);
  appendHead(out, report, sources);
  appendField(out, "pairs");
  out += '[';
  for (const StatusRow& row : report.rows) {
    // A comma separates the elements, except before the first one, which directly follows '['.
    if (out.back() != '[') out += ',';
    appendPair(out, row, report.store);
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
    appendUnused(out, entry);
  }
  out += ']';
  // These fields come after the arrays, so the head fields keep their place in the text.
  appendLaterStoreFields(out, report);
  // The closing brace and a newline make the document exactly one line.
  out += "}\n";
  return out;
}

}  // namespace et
