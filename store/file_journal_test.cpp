#include "store/file_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace et {
namespace {

class FileJournalTest : public ::testing::Test {
 protected:
  // Writes `content` to the test's file; the open descriptor.
  int file(const std::string& content) {
    if (fd_ >= 0) ::close(fd_);
    test::writeFile(path_, content, 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }
  ~FileJournalTest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const test::TempDir tmp_;
  const std::string path_ = tmp_.file("f");
  int fd_ = -1;
};

TEST_F(FileJournalTest, CompleteJournalAtTheEndGivesTheContent) {
  const std::string old = "OLD: {}\n";
  for (const std::string& content :
       {std::string(), std::string("A: {}\n"), std::string(1000, '\xfe'), std::string("x")}) {
    const std::string journal = encodeJournal(content, old.size());
    const std::string whole = old + journal;
    EXPECT_EQ(readCompleteJournal(file(whole), whole.size()), content);
    EXPECT_EQ(findJournal(fd_, whole.size()), old.size());
    // Its content lies beyond the new content's length: writing that over the start of the
    // file leaves the journal complete.
    std::string overwritten = whole;
    overwritten.replace(0, content.size(), std::string(content.size(), '?'));
    EXPECT_EQ(readCompleteJournal(file(overwritten), overwritten.size()), content);
  }
}

TEST_F(FileJournalTest, JournalIsCommentLinesAfterALineFeed) {
  const std::string journal = encodeJournal(std::string(200, 'z'), 7);  // with a gap line
  ASSERT_TRUE(journal.starts_with("\n#"));
  ASSERT_TRUE(journal.ends_with("\n"));
  for (size_t at = 1; at < journal.size(); at = journal.find('\n', at) + 1) {
    EXPECT_EQ(journal[at], '#') << at;
    if (journal.find('\n', at) == journal.size() - 1) break;
  }
}

// A journal cut short, one whose end line or checksum does not match, or text that only looks
// like one: the file holds no complete journal, and findJournal still finds where one began.
TEST_F(FileJournalTest, AnythingButAWholeJournalIsNone) {
  const std::string old = "OLD: {}\n";
  const std::string content = std::string(300, 'q') + "\n";
  const std::string journal = encodeJournal(content, old.size());
  // Every length the file passes through while the journal is appended.
  const int fd = file(old + journal);
  for (size_t cut = 0; cut < journal.size(); ++cut) {
    const uint64_t size = old.size() + cut;
    ASSERT_FALSE(readCompleteJournal(fd, size).has_value()) << cut;
    if (cut > 0) {
      ASSERT_EQ(findJournal(fd, size), old.size()) << cut;
    }
  }
  const auto changed = [&](size_t at, char c) {
    std::string whole = old + journal;
    whole[old.size() + at] = c;
    return whole;
  };
  const size_t endLine = journal.rfind('\n', journal.size() - 2) + 1;
  for (const std::string& whole :
       {changed(journal.find("\n#cX") + 4, 'r'),  // a byte of the content's Base64
        changed(journal.size() - 2, '9'),         // the offset of the Base64 lines
        changed(endLine + 40, 'x'),               // the size
        std::string(old) + "#\n" + journal,       // not at the offset that its end gives
        old + journal.substr(0, endLine) + "#" + journal.substr(endLine)}) {
    EXPECT_FALSE(readCompleteJournal(file(whole), whole.size()).has_value()) << whole;
  }
  EXPECT_FALSE(findJournal(file("OLD: {}"), 7).has_value());
  // A file that ends in a line feed may be one whose journal was cut after its first byte.
  EXPECT_EQ(findJournal(file(old), old.size()), old.size() - 1);
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325u);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cu);
}

}  // namespace
}  // namespace et
