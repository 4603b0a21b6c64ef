// What the command would do with the hook rules and the trigger state it finds, without doing
// it: for each (event, target) of the rules, whether the pair is due, when it will be, or why it
// never fires (the run's own verdict, event-triggerer/verdict.h), and whether it has been due
// for so long that runs must be failing; when runs last stored the state; and the entries of
// the state that no rule names. The report comes from the rules, the state, its store time and
// a clock alone; table.h, json.h and check.h show it to people, to programs and to a monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "event-triggerer/config.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/verdict.h"

namespace et {

// One (event, target) of the rules, in the order the command walks them.
struct StatusRow {
  std::string_view event;  // names point into the rules
  std::string_view target;
  uint32_t period = 0;                    // seconds
  int64_t last = 0;                       // the stored time, 0 when the pair has never fired
  PairVerdict status = PairVerdict::Due;  // the command's own verdict (Due: the next run)
  // Due and Waiting only: the first whole second of the clock at which the pair is due (at
  // most the clock's second when it is due already), and the whole seconds from the clock's
  // second until then (0 when due).
  int64_t next = 0;
  int64_t left = 0;
  // Due only, when the report knows when runs last stored the state: how long the pair has
  // been due while runs could have triggered it, in whole seconds, and whether that is longer
  // than the report's limit.
  int64_t dueFor = 0;
  bool overdue = false;
  // Due and Waiting only: how many whole seconds the stored time lies ahead of the reference
  // time (rounded up; 0 when it does not), which a run stores only with its clock ahead of
  // today's or a smaller delay; and, Waiting only, whether that holds the pair back by more
  // than its period.
  int64_t ahead = 0;
  bool heldBack = false;
  bool enabled = true;  // the rule's enabled is not false (whatever else skips the pair)
};

// An entry of the state that names a pair no rule has. Runs keep it and write it back.
struct UnusedEntry {
  std::string_view event;                  // names point into the state
  std::optional<std::string_view> target;  // nothing: the event holds no target (null or {})
  int64_t last = 0;
};

// What marks the moment since which no run has stored a state, while there is no state file or
// an empty one.
enum class NoStateSince {
  FolderBirth,     // the state's folder was made (its birth time)
  ProgramInstall,  // the program was installed or upgraded (its file's status change time)
  StateFileMade,   // the empty state file was made (its modification time)
};

// When runs last left their mark on the state file, in Unix seconds. Every complete run
// replaces the file with a document, so its modification time is the last store; and a run
// that finds no file creates it empty as it reads it, right after the hooks file, so while
// there is none, no run has got that far since the later of the folder's birth and the
// program's install. An empty file (made so by a run that then failed, or before any run by an
// operator who let a group read it) holds no store: none since the later of its making and the
// program's install. None of these marks moves when other files are written into the folder,
// as its last change (which is shown, not judged by) does.
struct StoreTime {
  std::optional<int64_t> stored = {};  // the state file's modification time
  // There is no state file, or an empty one: the later of the two marks, and which one it is.
  std::optional<int64_t> noStateSince = {};
  NoStateSince noStateSource = NoStateSince::FolderBirth;
  // There is no state file: when its folder last changed.
  std::optional<int64_t> folderChanged = {};
  // The last moment a run is known to have passed; nothing when neither is known (the file, or
  // both marks, could not be examined).
  std::optional<int64_t> quietSince() const { return stored ? stored : noStateSince; }
};

struct StatusReport {
  ClockTime now;
  int64_t delayNs = 0;
  StoreTime store;
  // How many whole seconds the store's quietSince lies ahead of the clock (0 when it does not,
  // or is not known): the clock has been set back since.
  int64_t storeAhead = 0;
  int64_t overdueAfter = 0;  // seconds a pair may be due before it is overdue
  std::vector<StatusRow> rows;
  std::vector<std::string_view> eventsWithoutTargets;  // events of the rules with no target
  std::vector<UnusedEntry> unused;                     // in the state's map order
};

// The rows for `rules` and `state` (nullptr: there is no state file, so nothing has fired) at
// one reading of `clock`, with the reference time `delayNs` behind it: the command's own plan
// (planRun) with that reading for every pair. A due pair is overdue once it has been due for longer
// than `overdueAfter` seconds, counted from the later of its first due second and the state's
// `store` (quietSince): any run after both would have triggered it, while the rules may have
// changed since the last run (a new pair, a shorter period), which makes a pair due at once without
// any run to blame. A store ahead of the clock tells nothing of when runs last passed, so the pair
// is then counted from its first due second alone. Without a store time no pair is overdue. The
// report points into `rules` and `state`, which must outlive it.
StatusReport computeStatus(const config& rules, const lastTrigger* state, Clock clock,
                           int64_t delayNs, const StoreTime& store = {},
                           int64_t overdueAfter = kOverdueAfterSec);

// What the report was made from, for its header.
struct StatusSources {
  std::string_view hooksPath;
  std::string_view statePath;
  bool stateFound = true;
  DelaySource delay = DelaySource::Default;
};

}  // namespace et
