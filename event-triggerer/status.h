// What the command would do with the hook rules and the trigger state it finds, without doing
// it: for each (event, target) of the rules, whether the pair is due, when it will be, or why it
// never fires; and the entries of the state that no rule names. The rows come from the rules,
// the state and a clock alone (computeStatus), apart from the text that shows them to people
// (formatTable) or to a monitor (formatJson). The event-triggerer-status program prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "event-triggerer/config.h"
#include "event-triggerer/last_trigger.h"

namespace et {

enum class PairStatus {
  Due,                // the next run triggers it
  Waiting,            // due at `next`
  Disabled,           // enabled: false
  UnsupportedEvent,   // the command skips every target of the event
  UnsupportedTarget,  // the command skips this target
};

// One (event, target) of the rules, in the order the command walks them.
struct StatusRow {
  std::string_view event;  // names point into the rules
  std::string_view target;
  uint32_t period = 0;  // seconds
  int64_t last = 0;     // the stored time, 0 when the pair has never fired
  PairStatus status = PairStatus::Due;
  // Due and Waiting only: the first whole second of the clock at which the pair is due (at
  // most the clock's second when it is due already), and the whole seconds from the clock's
  // second until then (0 when due).
  int64_t next = 0;
  int64_t left = 0;
};

// An entry of the state that names a pair no rule has. Runs keep it and write it back.
struct UnusedEntry {
  std::string_view event;                  // names point into the state
  std::optional<std::string_view> target;  // nothing: the event holds no target (null or {})
  int64_t last = 0;
};

struct StatusReport {
  ClockTime now;
  int64_t delayNs = 0;
  std::vector<StatusRow> rows;
  std::vector<std::string_view> eventsWithoutTargets;  // events of the rules with no target
  std::vector<UnusedEntry> unused;                     // in the state's map order
};

// The rows for `rules` and `state` (nullptr: there is no state file, so nothing has fired) at
// one reading of `clock`, with the reference time `delayNs` behind it, as decide() schedules
// them. The report points into `rules` and `state`, which must outlive it.
StatusReport computeStatus(const config& rules, const lastTrigger* state, Clock clock,
                           int64_t delayNs);

// The first whole second of the clock at which decide() finds a pair with the stored time
// `stored` and `period` due; int64 bounds when that second lies beyond them.
int64_t firstDueSecond(int64_t delayNs, int64_t stored, uint32_t period);

// What the report was made from, for its header.
struct StatusSources {
  std::string_view hooksPath;
  std::string_view statePath;
  bool stateFound = true;
  enum class Delay { Default, Environment, InvalidEnvironment } delay = Delay::Default;
};

// The report for people: a header line, the table of rows (dates in the local zone), then the
// events without targets and the unused entries. Ends with a newline.
std::string formatTable(const StatusReport& report, const StatusSources& sources);

// The same facts as one JSON document on one line, times in Unix seconds; the fields are those
// that event-triggerer-status(8) documents.
std::string formatJson(const StatusReport& report, const StatusSources& sources);

}  // namespace et
