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

TEST(OsInfo, TakesTheKernelFromUnameAndSkipsMissingFiles) {
  const char* paths[] = {"/nonexistent/os-release", "/etc/os-release"};
  const OsInfo os = readOsInfo(paths);
  EXPECT_EQ(os.name, "Linux");
  EXPECT_FALSE(os.version.empty());
  EXPECT_FALSE(os.distributionName.empty());
}

}  // namespace
}  // namespace reporter
