// The time limit of a check (-t): a monitoring agent waits for the check's line and its end,
// and a read blocked on a hung file system (the state on a FUSE or network mount) must not hold
// the agent for as long as the mount hangs.
//
// The check runs in a child process, which reports its progress and its result through a pipe;
// the program itself only waits, and once the limit has passed it answers with the UNKNOWN line
// of what the check was doing and ends. A thread of the program could not do that: a read that
// the file system's server has taken waits in the kernel until it answers, whatever signal
// comes, and the process whose thread waits so cannot end, nor let go of the agent's pipe. The
// child has standard input, output and error on /dev/null, so that if it is left waiting it
// holds nothing of the agent's; it ends once its read returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "event-triggerer-status/check.h"

namespace et {

// What the check tells of itself as it goes, for the line that the limit writes.
class CheckProgress {
 public:
  enum class Step { ReadingHooks, ReadingState, Reporting };
  explicit CheckProgress(int fd) : fd_(fd) {}
  void enter(Step step);

 private:
  int fd_;
};

// The result of `check`, run in a child process, or, once `seconds` have passed without it, the
// UNKNOWN result that names the step the check was in (`hooksPath` and `statePath` name the
// files that the first two read). A child that ends without a result, or cannot be started,
// gives an UNKNOWN result that says so.
CheckResult checkWithinTimeLimit(int64_t seconds, std::string_view hooksPath,
                                 std::string_view statePath,
                                 const std::function<CheckResult(CheckProgress&)>& check);

}  // namespace et
