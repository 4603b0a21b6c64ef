// The status report as a monitoring plugin's check: one line, "OK - ...", "WARNING - ...",
// "CRITICAL - ..." or "UNKNOWN - ...", with performance data after a "|", and the verdict that
// the program exits with; and the check of a hook rules file before it goes live, in the same
// form, its findings on the lines after.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "event-triggerer-status/constants.h"
#include "event-triggerer-status/hooks_check.h"
#include "event-triggerer-status/report.h"
#include "event-triggerer-status/threshold.h"
#include "event-triggerer/constants.h"

namespace et {

// The verdicts of a check, numbered as monitoring plugins exit with them.
enum class Verdict { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// How the check judges and what it tells: the ranges of the last store's age, in seconds, past
// which it warns and is critical; its time limit; and how much detail it gives, as monitoring
// plugins' -v asks (0: the line; 1: every pair named in it; 2: and a line of the settings; 3:
// and a line of what the verdict rests on).
struct CheckSettings {
  ThresholdRange warning{.start = 0, .end = kStoreWarningSec};
  ThresholdRange critical{.start = 0, .end = kStoreCriticalSec};
  int64_t timeout = kCheckTimeoutSec;
  int verbosity = 0;
};

struct CheckResult {
  Verdict verdict = Verdict::Unknown;
  std::string line;  // "OK - ..." and the performance data after " | ", with a newline
};

// Critical when a pair is overdue or the last store's age alerts the critical range, a warning
// when it alerts the warning one or the hook rules hold findings (`hooksFindings`, the first of
// which the line names), and unknown when nothing tells when runs last stored the state.
CheckResult formatCheck(const StatusReport& report, const StatusSources& sources,
                        const CheckSettings& settings,
                        std::span<const HooksFinding> hooksFindings = {});

// The check of the hook rules at `path` (readAndCheckHooks): OK when the command reads them and
// nothing is found, WARNING with the first finding in the line and every finding on a line of
// its own after it ("PATH:LINE: text"), CRITICAL when the command refuses what the file holds,
// and UNKNOWN when the file cannot be opened or read.
CheckResult formatHooksCheck(std::string_view path, const Result<HooksRead>& read);

// The line of a check that could not be made, "UNKNOWN - " and `problem` on one line.
std::string formatUnknown(std::string_view problem);

}  // namespace et
