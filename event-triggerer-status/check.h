// The status report as a monitoring plugin's check: one line, "OK - ...", "WARNING - ...",
// "CRITICAL - ..." or "UNKNOWN - ...", with performance data after a "|", and the verdict that
// the program exits with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "event-triggerer-status/report.h"
#include "event-triggerer/constants.h"

namespace et {

// The verdicts of a check, numbered as monitoring plugins exit with them.
enum class Verdict { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// How old the last store may be, in seconds, before the check warns and before it is critical.
struct CheckThresholds {
  int64_t warning = kStoreWarningSec;
  int64_t critical = kStoreCriticalSec;
};

struct CheckResult {
  Verdict verdict = Verdict::Unknown;
  std::string line;  // "OK - ..." and the performance data after " | ", with a newline
};

// Critical when a pair is overdue or the last store is older than the critical threshold, a
// warning when it is older than the warning one, and unknown when nothing tells when runs last
// stored the state.
CheckResult formatCheck(const StatusReport& report, const StatusSources& sources,
                        const CheckThresholds& thresholds);

// The line of a check that could not be made, "UNKNOWN - " and `problem` on one line.
std::string formatUnknown(std::string_view problem);

}  // namespace et
