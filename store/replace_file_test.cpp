#include "store/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/journal.h"
#include "store/journal_testing.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

constexpr std::string_view kText = "new: content\n";
constexpr std::string_view kWriter = "save state";

class ReplaceFileTest : public ::testing::Test {
 protected:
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
  // 0600 is the mode the new file is made with, and is left as it is.
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 04640}) {
    test::writeFile(path_, "OLD: {}\nand a longer tail than the new text has\n");
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(path_.c_str(), 4321, 8765), 0);
      ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    }

    ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
    EXPECT_EQ(test::readFile(path_), kText);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"state.yaml"});
    ::unlink(path_.c_str());
  }
}

TEST_F(ReplaceFileTest, MissingDirectoryIsAnOpenErrorAndIsNotCreated) {
  const std::string missing = dir_ + "/missing";
  auto written = replaceFile(missing + "/state.yaml", kText, kWriter);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "open " + missing + "/state.yaml: no such file or directory");
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
}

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
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/.state.yaml.new").c_str()), 0);
  ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
  EXPECT_EQ(test::readFile(path_), kText);
  EXPECT_EQ(test::readFile(victim), "untouched");
  EXPECT_EQ(tmp_.entries(), (std::vector<std::string>{"state.yaml", "victim"}));
}

ino_t inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What cannot be removed from the new file's name (a folder, empty or not) stays there: the file
// is rewritten in place. Without a file to rewrite, the failure names what is in the way.
TEST_F(ReplaceFileTest, WhatCannotBeRemovedFromTheNewFilesNameLeavesTheRewriteInPlace) {
  const std::string sibling = dir_ + "/.state.yaml.new";
  ASSERT_EQ(::mkdir(sibling.c_str(), 0700), 0);
  Status written = replaceFile(path_, kText, kWriter);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "unlink " + sibling + ": is a directory");
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{".state.yaml.new"});

  test::writeFile(sibling + "/kept", "x");
  for (const std::string_view text : {kText, std::string_view("a longer text\n")}) {
    test::writeFile(path_, "OLD: {}\n", 0640);
    const ino_t before = inode(path_);
    written = replaceFile(path_, text, kWriter);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(test::readFile(path_), text);
    EXPECT_EQ(inode(path_), before);
    EXPECT_EQ(test::fileMode(path_), 0640u);
    EXPECT_EQ(tmp_.entries(), (std::vector<std::string>{".state.yaml.new", "state.yaml"}));
    EXPECT_EQ(test::readFile(sibling + "/kept"), "x");
  }
}

// A second name makes the file one that a rename would split from its other name: it is
// rewritten where it is, and both names see the new content.
TEST_F(ReplaceFileTest, FileWithOtherHardLinksIsRewrittenInPlace) {
  test::writeFile(path_, "OLD: {}\nand a longer tail than the new text has\n", 0640);
  const std::string other = dir_ + "/other-name";
  ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
  const ino_t before = inode(path_);
  for (const std::string_view text : {kText, std::string_view("a text longer than both of the "
                                                              "others, which the journal must "
                                                              "not be overwritten by\n")}) {
    ASSERT_TRUE(replaceFile(path_, text, kWriter).has_value());
    EXPECT_EQ(test::readFile(path_), text);
    EXPECT_EQ(test::readFile(other), text);
    EXPECT_EQ(inode(path_), before);
    EXPECT_EQ(test::fileMode(path_), 0640u);
  }
  EXPECT_EQ(tmp_.entries(), (std::vector<std::string>{"other-name", "state.yaml"}));
}

// What rewrites in place killed before left at the file's end: a journal of the previous
// release or of this one, complete over a part-written start; one prepared and not committed;
// one cut short while it was appended. The next rewrite finishes or removes it first, and ends
// with its own content alone.
TEST_F(ReplaceFileTest, RewriteInPlaceAfterAKilledOne) {
  const std::string other = dir_ + "/other-name";
  const std::string pending = "PENDING: {}\n";
  const std::string old = "OLD: {}\n";
  const std::string previous = test::previousFormatJournal(pending, old.size());
  const std::string prepared = test::preparedFile(old, pending);
  std::string committed = test::committedFile(old, pending);
  committed.replace(0, 5, pending, 0, 5);
  for (const std::string& left : {std::string("PENDI") + old.substr(5) + previous, committed,
                                  prepared, prepared.substr(0, prepared.size() / 2)}) {
    test::writeFile(path_, left);
    ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
    ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
    EXPECT_EQ(test::readFile(path_), kText);
    ::unlink(other.c_str());
  }
}

struct timespec modified(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

bool operator==(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A modification time of the past, so that any write would show.
void setModified(const std::string& path, time_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

FileToReplace toReplace(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return {.path = path, .old = st, .lastStore = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

// Until it is committed, a prepared replacement leaves the file as it was, and an aborted one
// leaves it so for good, its time included: renamed (a new file beside it, removed again) and
// in place (a journal that readers do not take, cut away again).
TEST_F(ReplaceFileTest, PreparedReplacementChangesNothingUntilCommitted) {
  const std::string old = "OLD: {}\nand a longer tail than the new text has\n";
  for (const bool inPlace : {false, true}) {
    const std::string other = dir_ + "/other-name";
    test::writeFile(path_, old, 0640);
    if (inPlace) {
      ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
    }
    setModified(path_, 1600000000);
    const struct timespec before = modified(path_);
    const std::vector<std::string> names = tmp_.entries();
    {
      Result<PreparedReplacement> prepared =
          prepareReplacement(toReplace(path_), std::string(kText), kWriter);
      ASSERT_TRUE(prepared) << prepared.error().text();
      if (inPlace) {
        EXPECT_TRUE(test::readFile(path_).starts_with(old));
        EXPECT_EQ(test::readFile(path_).find("journal 2 end"), std::string::npos);
      } else {
        EXPECT_EQ(test::readFile(path_), old);
        EXPECT_EQ(test::readFile(dir_ + "/.state.yaml.new"), kText);
      }
      EXPECT_TRUE(modified(path_) == before) << inPlace;
      prepared->abort();
      EXPECT_EQ(test::readFile(path_), old) << inPlace;
      EXPECT_TRUE(modified(path_) == before) << inPlace;
      EXPECT_EQ(tmp_.entries(), names) << inPlace;
    }
    // One that is neither committed nor aborted is aborted when it goes away.
    {
      Result<PreparedReplacement> prepared =
          prepareReplacement(toReplace(path_), std::string(kText), kWriter);
      ASSERT_TRUE(prepared) << prepared.error().text();
    }
    EXPECT_EQ(test::readFile(path_), old) << inPlace;
    EXPECT_TRUE(modified(path_) == before) << inPlace;

    Result<PreparedReplacement> prepared =
        prepareReplacement(toReplace(path_), std::string(kText), kWriter);
    ASSERT_TRUE(prepared) << prepared.error().text();
    ASSERT_TRUE(prepared->commit()) << inPlace;
    EXPECT_EQ(test::readFile(path_), kText) << inPlace;
    EXPECT_FALSE(modified(path_) == before) << inPlace;
    EXPECT_EQ(tmp_.entries(), names) << inPlace;
    ::unlink(other.c_str());
  }
}

// A journal that a run prepared and never committed is cut away by the next preparation, which
// keeps the time of the last store that it recorded: stopped runs do not pile journals up.
TEST_F(ReplaceFileTest, UnfinishedJournalIsReplacedNotKept) {
  const std::string old = "OLD: {}\n";
  test::writeFile(path_, test::preparedFile(old, "A: {}\n", {1500000000, 7}));
  ASSERT_EQ(::link(path_.c_str(), (dir_ + "/other-name").c_str()), 0);
  FileToReplace file = toReplace(path_);
  file.lastStore = {1500000000, 7};
  Result<PreparedReplacement> prepared = prepareReplacement(file, "B: {}\n", kWriter);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(test::readFile(path_), test::preparedFile(old, "B: {}\n", {1500000000, 7}));
  EXPECT_EQ(modified(path_).tv_sec, 1500000000);
  prepared->abort();
  EXPECT_EQ(test::readFile(path_), old);
  EXPECT_TRUE(modified(path_) == (timespec{1500000000, 7}));
}

// A file that is immutable or append-only cannot be replaced by a rename, nor written in place:
// the preparation fails with the system's own text before anything is written.
TEST_F(ReplaceFileTest, ImmutableOrAppendOnlyFileFailsThePreparation) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr needs root";
  for (const char* flag : {"+i", "+a"}) {
    test::writeFile(path_, "OLD: {}\n");
    if (std::system(("chattr " + std::string(flag) + " " + path_).c_str()) != 0) {
      GTEST_SKIP() << "no chattr " << flag << " on this file system";
    }
    Result<PreparedReplacement> prepared =
        prepareReplacement(toReplace(path_), std::string(kText), kWriter);
    EXPECT_EQ(std::system(("chattr -ia " + path_).c_str()), 0);
    ASSERT_FALSE(prepared) << flag;
    EXPECT_EQ(prepared.error().text(), "open " + path_ + ": operation not permitted") << flag;
    EXPECT_EQ(test::readFile(path_), "OLD: {}\n") << flag;
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"state.yaml"}) << flag;
  }
}

TEST_F(ReplaceFileTest, FailedRewriteInPlaceLeavesTheOldContentAndTime) {
  // A file-size limit below what the journal needs: the write fails part-way, as on a full
  // disk, and what was appended is cut off again.
  const std::string old = "OLD: {}\n";
  test::writeFile(path_, old);
  ASSERT_EQ(::link(path_.c_str(), (dir_ + "/other-name").c_str()), 0);
  setModified(path_, 1600000000);
  const struct timespec before = modified(path_);
  const auto written = [&] {
    const test::FileSizeLimit limit(4096);
    return replaceFile(path_, std::string(3000, 'x'), kWriter);
  }();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "save state: write " + path_ + ": file too large");
  EXPECT_EQ(test::readFile(path_), old);
  EXPECT_TRUE(modified(path_) == before);
}

// An extended attribute (an ACL is one) goes with the content to the new file; one that the
// new file got from its folder and the old file does not have is taken off it.
TEST_F(ReplaceFileTest, KeepsExtendedAttributes) {
  test::writeFile(path_, "OLD: {}\n");
  if (::setxattr(path_.c_str(), "user.origin", "notifier", 8, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  // A default ACL on the folder, which every new file in it inherits: user 4321 may read.
  const auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    std::string e(8, '\0');
    e[0] = static_cast<char>(tag), e[1] = static_cast<char>(tag >> 8);
    e[2] = static_cast<char>(perm), e[3] = static_cast<char>(perm >> 8);
    for (int k = 0; k < 4; ++k)
      e[4 + k] = static_cast<char>(id >> (8 * k));
    return e;
  };
  constexpr uint32_t kUndefined = UINT32_MAX;
  const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, kUndefined) +
                          entry(0x02, 4, 4321) + entry(0x04, 0, kUndefined) +
                          entry(0x10, 4, kUndefined) + entry(0x20, 0, kUndefined);
  ASSERT_EQ(::setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);

  ASSERT_TRUE(replaceFile(path_, kText, kWriter).has_value());
  EXPECT_EQ(test::readFile(path_), kText);
  char value[16] = {};
  EXPECT_EQ(::getxattr(path_.c_str(), "user.origin", value, sizeof value), 8);
  EXPECT_STREQ(value, "notifier");
  EXPECT_LT(::getxattr(path_.c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "the folder's ACL, which the old file did not have";
  EXPECT_EQ(test::fileMode(path_), 0644u);
}

}  // namespace
}  // namespace et
