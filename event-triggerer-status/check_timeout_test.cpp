#include "event-triggerer-status/check_timeout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace et {
namespace {

// The check's own result when it comes in time; the UNKNOWN line of the step it was in when it
// does not; and a check that ends without a result is UNKNOWN too, and says how it ended.
TEST(CheckTimeout, AnswersWithinTheLimit) {
  const CheckResult done =
      checkWithinTimeLimit(10, "/etc/hooks.yaml", "/state.yaml", [](CheckProgress& progress) {
        progress.enter(CheckProgress::Step::Reporting);
        return CheckResult{Verdict::Warning, "WARNING - fine\nsecond line\n"};
      });
  EXPECT_EQ(done.verdict, Verdict::Warning);
  EXPECT_EQ(done.line, "WARNING - fine\nsecond line\n");

  int hold[2];  // never written: a read of it waits until the child is killed
  ASSERT_EQ(::pipe(hold), 0);
  const CheckResult held = checkWithinTimeLimit(
      1, "/etc/hooks.yaml", "/mnt/hung|state.yaml", [&](CheckProgress& progress) {
        progress.enter(CheckProgress::Step::ReadingState);
        char c;
        [[maybe_unused]] const ssize_t n = ::read(hold[0], &c, 1);
        return CheckResult{Verdict::Ok, "OK - too late\n"};
      });
  ::close(hold[0]);
  ::close(hold[1]);
  EXPECT_EQ(held.verdict, Verdict::Unknown);
  EXPECT_EQ(held.line,
            "UNKNOWN - timed out after 1s reading the trigger state /mnt/hung\\x7cstate.yaml\n");

  const CheckResult ended = checkWithinTimeLimit(10, "/etc/hooks.yaml", "/state.yaml",
                                                 [](CheckProgress&) -> CheckResult { ::_exit(7); });
  EXPECT_EQ(ended.verdict, Verdict::Unknown);
  EXPECT_EQ(ended.line, "UNKNOWN - the check ended without a verdict: exit status 7\n");
}

}  // namespace
}  // namespace et
