#include "event-triggerer-status/check_timeout.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/deadline_poll.h"
#include "base/duration.h"
#include "base/retry.h"
#include "base/system_text.h"
#include "base/write_all.h"

namespace et {
namespace {

// What the child sends: a byte for each step it enters ('0' and on), then this mark, the
// verdict's digit and the line.
constexpr char kResultMark = 'V';

// Runs the check and sends its result through `fd`; in the child, which ends here.
[[noreturn]] void runChild(int fd, const std::function<CheckResult(CheckProgress&)>& check) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    ::dup2(null, standard);
  CheckProgress progress(fd);
  const CheckResult result = check(progress);
  std::string message(1, kResultMark);
  message += static_cast<char>('0' + static_cast<int>(result.verdict));
  message += result.line;
  (void)writeAll(fd, message);
  ::_exit(0);
}

// The line of a check that the limit ended in `step`.
std::string timedOut(CheckProgress::Step step, int64_t seconds, std::string_view hooksPath,
                     std::string_view statePath) {
  std::string problem = "timed out after " + formatSeconds(seconds);
  switch (step) {
    case CheckProgress::Step::ReadingHooks:
      problem += " reading the hook rules " + std::string(hooksPath);
      break;
    case CheckProgress::Step::ReadingState:
      problem += " reading the trigger state " + std::string(statePath);
      break;
    case CheckProgress::Step::Reporting:
      problem += " making the report";
      break;
  }
  return formatUnknown(problem);
}

// Why a child that sent no result ended.
std::string endOf(pid_t child) {
  int status = 0;
  if (retryOnInterrupt([&] { return ::waitpid(child, &status, 0); }) < 0) {
    return systemError("waitpid", errno).text();
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

void CheckProgress::enter(Step step) {
  const char byte = static_cast<char>('0' + static_cast<int>(step));
  (void)writeAll(fd_, std::string_view(&byte, 1));
}

CheckResult checkWithinTimeLimit(int64_t seconds, std::string_view hooksPath,
                                 std::string_view statePath,
                                 const std::function<CheckResult(CheckProgress&)>& check) {
  const auto unknown = [](const std::string& problem) {
    return CheckResult{Verdict::Unknown, formatUnknown(problem)};
  };
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return unknown("cannot start the check: " + systemError("pipe", errno).text());
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return unknown("cannot start the check: " + systemError("fork", error).text());
  }
  if (child == 0) {
    ::close(fds[0]);
    runChild(fds[1], check);
  }
  ::close(fds[1]);

  // A limit beyond a century is taken as one, which keeps the deadline within int64.
  constexpr int64_t kLongestSec = int64_t{100} * 365 * 86400;
  const int64_t deadline = monotonicNs() + std::min(seconds, kLongestSec) * kNsPerSec;
  std::string heard;
  int ready = 0;
  ssize_t got = 0;
  do {
    pollfd fd{fds[0], POLLIN, 0};
    if ((ready = pollUntil(&fd, 1, deadline)) <= 0) break;
    char buffer[4096];
    got = retryOnInterrupt([&] { return ::read(fds[0], buffer, sizeof buffer); });
    if (got > 0) heard.append(buffer, static_cast<size_t>(got));
  } while (got > 0);
  const int error = errno;
  ::close(fds[0]);

  const size_t mark = heard.find(kResultMark);
  if (ready > 0 && got == 0) {
    // The child has sent all it will: a whole result, or nothing that can stand for one.
    if (mark != std::string::npos && mark + 2 <= heard.size()) {
      (void)endOf(child);
      return {static_cast<Verdict>(heard[mark + 1] - '0'), heard.substr(mark + 2)};
    }
    return unknown("the check ended without a verdict: " + endOf(child));
  }
  // The limit has passed (or the wait failed): the child is left to end when it can.
  ::kill(child, SIGKILL);
  if (ready < 0 || got < 0) {
    return unknown("cannot wait for the check: " +
                   systemError(ready < 0 ? "poll" : "read", error).text());
  }
  const std::string steps = heard.substr(0, mark);
  const auto step = steps.empty() ? CheckProgress::Step::ReadingHooks
                                  : static_cast<CheckProgress::Step>(steps.back() - '0');
  return {Verdict::Unknown, timedOut(step, seconds, hooksPath, statePath)};
}

}  // namespace et
