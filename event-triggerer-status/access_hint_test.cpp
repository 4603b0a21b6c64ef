#include "event-triggerer-status/access_hint.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace et {
namespace {

constexpr char kManual[] = " (see MONITORING in event-triggerer-status's manual)";

TEST(AccessHint, SaysWhatLetsTheCheckReadTheState) {
  const test::TempDir dir;
  const std::string made = dir.write("last_trigger.yaml", "{}\n", 0600);
  const Error refused = Error("open " + made + ": permission denied", EACCES);
  // A state made anew by a run, in a folder whose group may read it.
  EXPECT_EQ(accessHint(made, refused),
            std::string("; the state's mode 0600 keeps its group out: chmod 0640 it for a check "
                        "by a member of its group, or run the check through sudo") +
                kManual);
  // One its group may read, or one out of reach: the check's user is in neither way.
  const std::string neither =
      std::string("; let the check read the state as a member of its group, or through sudo") +
      kManual;
  EXPECT_EQ(accessHint(dir.write("group.yaml", "{}\n", 0640), refused), neither);
  EXPECT_EQ(accessHint(dir.file("none/last_trigger.yaml"), refused), neither);
  // Any other failure is not the check's access.
  EXPECT_EQ(accessHint(made, Error("open " + made + ": input/output error", EIO)), "");
  EXPECT_EQ(accessHint(made, Error("yaml: line 1: did not find expected key")), "");
}

}  // namespace
}  // namespace et
