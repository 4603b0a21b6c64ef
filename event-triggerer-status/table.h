// The status report for people: a header line (the files, the last store, the delay and the
// clock's reading), the table of (event, target) rows, then the events without targets and the
// state's entries that no rule names.
#pragma once

#include <string>

#include "event-triggerer-status/report.h"

namespace et {

// The report as the table (dates in the local zone); ends with a newline.
std::string formatTable(const StatusReport& report, const StatusSources& sources);

}  // namespace et
