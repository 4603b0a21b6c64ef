// The status report for programs: the same facts as the table, as one JSON document on one
// line, times in Unix seconds; the fields are those that event-triggerer-status(1) documents.
#pragma once

#include <string>

#include "event-triggerer-status/report.h"

namespace et {

// The report as one line of JSON, with a newline.
std::string formatJson(const StatusReport& report, const StatusSources& sources);

}  // namespace et
