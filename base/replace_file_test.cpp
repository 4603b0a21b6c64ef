/*
 * Tests replaceFile in a fresh temporary directory under umask 027: creating a new file, replacing
 * one while keeping its mode and owner, failing on a missing directory or on a directory in the
 * file's place, and never writing through a link under the sibling name. Each test that leaves a
 * file also lists the directory, so a ".state.yaml.new" left behind fails it.
 */
#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace et {
namespace {

constexpr std::string_view kText = "new: content\n";
constexpr std::string_view kWriter = "save state";

class ReplaceFileTest : public ::testing::Test {
 protected:
  // 0600 with the 027 bits cleared is still 0600, so the mode check below shows the mode
  // replaceFile asks for and not one the umask made.
  const test::Umask umask_{027};  // as the command sets it
  const test::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const std::string path_ = tmp_.file("state.yaml");
};

TEST_F(ReplaceFileTest, CreatesTheFileWithMode0600) {
  ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
  EXPECT_EQ(test::readFile(path_), kText);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"state.yaml"});
}

TEST_F(ReplaceFileTest, ReplacesTheFileKeepingItsModeAndOwner) {
  // The old content is longer than kText, so reading back exactly kText shows that no tail of the
  // old file survives.
  test::writeFile(path_, "OLD: {}\nand a longer tail than the new text has\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  // Giving the file an arbitrary owner and group needs CAP_CHOWN, so the owner half of the test
  // runs only as root.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), 4321, 8765), 0);
  }

  ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
  EXPECT_EQ(test::readFile(path_), kText);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"state.yaml"});
}

// lstat of the missing path gives ENOENT, which goes on; the sibling's open then fails with no old
// file, so the text has the "open" shape with no writer in front.
TEST_F(ReplaceFileTest, MissingDirectoryIsAnOpenErrorAndIsNotCreated) {
  const std::string missing = dir_ + "/missing";
  auto written = replaceFile(missing + "/state.yaml", kText, kWriter);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "open " + missing + "/state.yaml: no such file or directory");
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
}

// lstat sees the directory and fails with EISDIR before any sibling is made, so the listing holds
// only the directory.
TEST_F(ReplaceFileTest, DirectoryInThePlaceOfTheFile) {
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  auto written = replaceFile(path_, kText, kWriter);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "open " + path_ + ": is a directory");
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"state.yaml"});
}

TEST_F(ReplaceFileTest, LeftoverOfAKilledRunIsReplacedNotFollowed) {
  // A killed run leaves its new file behind; a link planted under that name must not be
  // written through.
  const std::string victim = dir_ + "/victim";
  test::writeFile(victim, "untouched");
  // The exclusive, non-following open fails with EEXIST on this link; createSibling unlinks it and
  // opens again, so the victim keeps its content.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/.state.yaml.new").c_str()), 0);
  ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
  EXPECT_EQ(test::readFile(path_), kText);
  EXPECT_EQ(test::readFile(victim), "untouched");
  EXPECT_EQ(tmp_.entries(), (std::vector<std::string>{"state.yaml", "victim"}));
}

}  // namespace
}  // namespace et
