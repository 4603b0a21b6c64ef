#include "reporter/os_info.h"

#include <gtest/gtest.h>

namespace reporter {
namespace {

TEST(OsInfo, ReadsTheDistributionFromOsRelease) {
  OsInfo os;
  parseOsRelease(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\r\n"
      "HOME_URL=\"https://www.debian.org/\"\n"
      "no equals sign\n",
      os);
  EXPECT_EQ(os.distributionName, "debian");
  EXPECT_EQ(os.distributionVersion, "12");
  EXPECT_EQ(os.distributionPrettyName, "Debian GNU/Linux 12 (bookworm)");
}

TEST(OsInfo, UndoesEscapesInDoubleQuotesAndToleratesAMissingFinalLineFeed) {
  OsInfo os;
  parseOsRelease("PRETTY_NAME=\"say \\\"hi\\\" \\\\ now\"\nID=arch", os);
  EXPECT_EQ(os.distributionPrettyName, "say \"hi\" \\ now");
  EXPECT_EQ(os.distributionName, "arch");
}

TEST(OsInfo, SplitsTheKernelReleaseIntoItsVersionNumberAndBuild) {
  struct Case {
    const char* release;
    const char* version;
    const char* build;
  };
  const Case cases[] = {
      {"6.1.0-13-amd64", "6.1.0", "13-amd64"},
      {"5.15.0-1034-azure", "5.15.0", "1034-azure"},
      {"6.8.0", "6.8.0", ""},
      {"6.9.0+", "6.9.0", ""},
      {"4.19.0_rc1", "4.19.0", "rc1"},
      {"custom", "custom", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    OsInfo os;
    setKernel(os, "Linux", c.release, "#1 SMP PREEMPT_DYNAMIC", "x86_64");
    EXPECT_EQ(os.version, c.version) << c.release;
    EXPECT_EQ(os.build, c.build) << c.release;
    EXPECT_EQ(os.name, "Linux");
    EXPECT_EQ(os.machine, "x86_64");
  }
  OsInfo os;
  setKernel(os, "Linux", "6.1.0-13-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1", "x86_64");
  EXPECT_EQ(os.kernelVersion, "Linux 6.1.0-13-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 x86_64");
}

TEST(OsInfo, TakesTheKernelFromUnameAndSkipsMissingFiles) {
  const char* paths[] = {"/nonexistent/os-release", "/etc/os-release"};
  const OsInfo os = readOsInfo(paths);
  EXPECT_EQ(os.name, "Linux");
  EXPECT_FALSE(os.version.empty());
  EXPECT_FALSE(os.distributionName.empty());
}

}  // namespace
}  // namespace reporter
