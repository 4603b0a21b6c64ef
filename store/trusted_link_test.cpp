/*
 * Tests resolveTrustedLinks on links made in a fresh temporary tree: a 0755 state folder that
 * holds the link, and a private folder elsewhere that holds the file it leads to. The cases cover
 * a path that is not a link, a chain of two relative links, the owner and write-bit refusals, and
 * links whose target is missing or that lead to themselves. The refusal cases run only as root,
 * since giving a link or a folder to another user needs it.
 */
#include "store/trusted_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace et {
namespace {

// The members depend on their declaration order: dir_ and elsewhere_ are made from tmp_, and
// target_ from elsewhere_.
class TrustedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere_.c_str(), 0700), 0);
    test::writeFile(target_, "A: {}\n", 0600);
  }

  const test::TempDir tmp_;
  const std::string dir_ = tmp_.file("state");
  const std::string elsewhere_ = tmp_.file("elsewhere");
  const std::string target_ = elsewhere_ + "/kept.yaml";
  const std::string link_ = dir_ + "/last_trigger.yaml";
};

TEST_F(TrustedLinkTest, WhatIsNotALinkIsItself) {
  EXPECT_EQ(resolveTrustedLinks(target_), target_);
  EXPECT_EQ(resolveTrustedLinks(link_), link_);  // nothing there: the opener's to say
}

TEST_F(TrustedLinkTest, FollowsLinksOfRootInFoldersOnlyTheirOwnerWrites) {
  ASSERT_EQ(::symlink("../elsewhere/middle", link_.c_str()), 0);
  ASSERT_EQ(::symlink("kept.yaml", (elsewhere_ + "/middle").c_str()), 0);
  // The first link is read relative to state/ and middle relative to elsewhere/. Because the joins
  // are textual, the result keeps state/../.
  EXPECT_EQ(resolveTrustedLinks(link_), dir_ + "/../elsewhere/kept.yaml");
}

TEST_F(TrustedLinkTest, RefusesLinksThatOthersCouldHaveMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_EQ(::symlink(target_.c_str(), link_.c_str()), 0);
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t linkOwner;
    uid_t folderOwner;
    std::string text;
  } cases[] = {
      {"folder writable by its group", 0775, 0, 0,
       "open " + link_ + ": symbolic link not followed: its folder " + dir_ +
           " can be written by others than its owner"},
      {"folder writable by all, even with the sticky bit", 01777, 0, 0,
       "open " + link_ + ": symbolic link not followed: its folder " + dir_ +
           " can be written by others than its owner"},
      {"link of another user", 0755, 4321, 0,
       "open " + link_ + ": symbolic link not followed: it belongs to user 4321"},
      {"folder of another user", 0755, 0, 4321,
       "open " + link_ + ": symbolic link not followed: its folder " + dir_ +
           " belongs to user 4321"},
  };
  // Every case sets the folder mode and both owners, so it does not carry over the values of the
  // case before it, and each fails on the one check it changes. The folder's owner is checked
  // before its write bits.
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(dir_.c_str(), c.folderMode), 0);
    // lchown gives the link itself to the user; chown would change the file it leads to.
    ASSERT_EQ(::lchown(link_.c_str(), c.linkOwner, 0), 0);
    ASSERT_EQ(::chown(dir_.c_str(), c.folderOwner, 0), 0);
    const Result<std::string> resolved = resolveTrustedLinks(link_);
    ASSERT_FALSE(resolved.has_value()) << c.what;
    EXPECT_EQ(resolved.error().text(), c.text) << c.what;
  }
}

TEST_F(TrustedLinkTest, LinksThatLeadNowhere) {
  ASSERT_EQ(::symlink((elsewhere_ + "/gone.yaml").c_str(), link_.c_str()), 0);
  Result<std::string> resolved = resolveTrustedLinks(link_);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().text(), "open " + link_ + ": symbolic link to " + elsewhere_ +
                                         "/gone.yaml: no such file or directory");

  ASSERT_EQ(::unlink(link_.c_str()), 0);
  // Each hop reads the same relative target and joins it to state/ again, until the hops run out
  // and ELOOP names the path.
  ASSERT_EQ(::symlink("last_trigger.yaml", link_.c_str()), 0);  // itself
  resolved = resolveTrustedLinks(link_);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().text(), "open " + link_ + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace et
