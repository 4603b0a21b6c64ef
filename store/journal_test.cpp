#include "store/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/journal_testing.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using test::committedFile;
using test::preparedFile;
using test::previousFormatJournal;

constexpr ClockTime kStored = {1700000000, 5};

class JournalTest : public ::testing::Test {
 protected:
  // Writes `content` to the test's file; the open descriptor.
  int file(const std::string& content) {
    if (fd_ >= 0) ::close(fd_);
    // A new file each time: a file cut to nothing and written again makes the file system
    // write its blocks out at once, which would make the many cases below slow.
    ::unlink(path_.c_str());
    test::writeFile(path_, content, 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    size_ = content.size();
    return fd_;
  }
  // What the file's end holds, read from the file; a reader that holds the bytes already
  // must find the same.
  JournalState state(const std::string& content) {
    file(content);
    Result<JournalState> read = readJournalState(fd_, size_, path_);
    EXPECT_TRUE(read) << read.error().text();
    const JournalState got = read.value_or(JournalState{});
    const JournalState held = readJournalState(content).value();
    EXPECT_TRUE(held.end == got.end && held.content == got.content && held.from == got.from &&
                held.storedBefore == got.storedBefore);
    return got;
  }
  std::optional<uint64_t> found(const std::string& content) {
    file(content);
    Result<std::optional<uint64_t>> at = findJournal(fd_, size_, path_);
    EXPECT_TRUE(at) << at.error().text();
    EXPECT_EQ(findJournal(content).value(), at.value_or(std::nullopt));
    return at.value_or(std::nullopt);
  }
  ~JournalTest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const test::TempDir tmp_;
  const std::string path_ = tmp_.file("f");
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Old and new contents of the lengths that matter: the new one shorter or longer than the old,
// an old one of several 512-byte blocks with the new one ending inside one, an empty old file
// (as the first read creates it), an empty new content.
struct Rewrite {
  const char* what;
  std::string old, next;
};
std::vector<Rewrite> rewrites() {
  std::string many;
  for (int i = 0; i < 60; ++i)
    many += "EVENT_" + std::to_string(i) + ": {ADMIN: 1}\n";
  return {
      {"a longer new content", "OLD: {}\n", "NEW_EVENT:\n  ADMIN: 1700000000\n"},
      {"a shorter new content", "OLD_EVENT:\n  ADMIN: 1600000000\n  SCRIPT: 2\n", "A: {}\n"},
      {"several blocks, the new end inside one", many, many.substr(0, 700) + "X: {}\n"},
      {"several blocks, the new one longer", many.substr(0, 1100), many + many},
      {"an empty old file", "", "{}\n"},
      {"an empty new content", "OLD: {}\n", ""},
  };
}

// What the commit writes over the start, `next`, cut in sectors: the start as a kill or a
// crash can leave it, each sector written or not, in every pattern of a few sectors, and
// at every sector boundary in order.
std::vector<std::string> startsBetween(const std::string& file, const std::string& next) {
  std::vector<std::string> out;
  const size_t sectors = (next.size() + 511) / 512;
  const auto withSectors = [&](auto written) {
    std::string f = file;
    for (size_t s = 0; s < sectors; ++s) {
      if (!written(s)) continue;
      const size_t a = s * 512, b = std::min(next.size(), a + 512);
      f.replace(a, b - a, next, a, b - a);
    }
    return f;
  };
  for (size_t k = 0; k <= sectors; ++k)
    out.push_back(withSectors([&](size_t s) { return s < k; }));
  if (sectors <= 8) {
    for (unsigned mask = 0; mask < (1u << sectors); ++mask)
      out.push_back(withSectors([&](size_t s) { return (mask >> s & 1) != 0; }));
  }
  return out;
}

TEST_F(JournalTest, CompleteJournalGivesTheNewContentWhateverPartOfTheStartIsWritten) {
  for (const Rewrite& r : rewrites()) {
    const std::string committed = committedFile(r.old, r.next, kStored);
    for (const std::string& f : startsBetween(committed, r.next)) {
      const JournalState s = state(f);
      ASSERT_EQ(s.end, JournalEnd::Complete) << r.what;
      EXPECT_EQ(s.content, r.next) << r.what;
      EXPECT_EQ(s.from, r.old.size()) << r.what;
    }
  }
}

// A start changed since the journal was completed (a kill during the commit, then an edit by
// hand) is the file's content: the journal no longer applies to it.
TEST_F(JournalTest, AStartEditedSinceWins) {
  for (const Rewrite& r : rewrites()) {
    const std::string committed = committedFile(r.old, r.next, kStored);
    std::vector<size_t> edits;
    if (!r.old.empty()) edits.push_back(r.old.size() - 1);                    // in the old content
    if (r.next.size() > r.old.size() + 1) edits.push_back(r.old.size() + 1);  // in the head
    for (const size_t at : edits) {
      std::string edited = committed;
      edited[at] = edited[at] == '7' ? '8' : '7';
      const JournalState s = state(edited);
      EXPECT_EQ(s.end, JournalEnd::Edited) << r.what << " at " << at;
      EXPECT_EQ(s.from, r.old.size()) << r.what;
      EXPECT_TRUE(s.content.empty());
    }
  }
}

// Prepared and not committed, the journal says where it begins and when the file was last
// stored; while it is being appended, it is comments after the old content that findJournal
// finds.
TEST_F(JournalTest, UnfinishedAndPartialJournals) {
  for (const Rewrite& r : rewrites()) {
    const std::string prepared = preparedFile(r.old, r.next, {-5, 999999999});
    JournalState s = state(prepared);
    ASSERT_EQ(s.end, JournalEnd::Unfinished) << r.what;
    EXPECT_EQ(s.from, r.old.size()) << r.what;
    EXPECT_EQ(s.storedBefore, (ClockTime{-5, 999999999})) << r.what;
    EXPECT_EQ(found(prepared), r.old.size()) << r.what;
    for (size_t cut = r.old.size() + 1; cut < prepared.size(); cut += 7) {
      s = state(prepared.substr(0, cut));
      ASSERT_EQ(s.end, JournalEnd::None) << r.what << " cut at " << cut;
      ASSERT_EQ(found(prepared.substr(0, cut)), r.old.size()) << r.what << " cut at " << cut;
    }
  }
  EXPECT_EQ(found("OLD: {}"), std::nullopt);
  // A file that ends in a line feed may be one whose journal was cut after its first byte.
  EXPECT_EQ(found("OLD: {}\n"), 7u);
}

// A crash while the journal was appended, on a file system that commits a file's size before
// its data, leaves zeros where the data did not reach the disk: after the old content, or after
// a part of the journal's first line (of either format). The old content ends where they begin.
// Zeros anywhere else are not such a tail, nor are more of them than a journal of the content
// before them could take: four times its length and 64 KiB (a hole in a sparse file).
TEST_F(JournalTest, ZerosThatACrashLeftAtTheEnd) {
  const std::string old = "OLD: {}\n";
  const std::string prepared = preparedFile(old, "NEW: {}\n");
  const std::string previous = old + previousFormatJournal("NEW: {}\n", old.size());
  for (const size_t n : {1, 511, 65536}) {
    const std::string zeros(n, '\0');
    EXPECT_EQ(found(old + zeros), old.size()) << n;
    EXPECT_EQ(found(zeros), 0u) << n;
    // A line feed alone before the zeros is taken for the content's own (a blank line).
    EXPECT_EQ(found(old + "\n" + zeros), old.size() + 1) << n;
    for (size_t k = 2; k <= 67; k += 3) {
      EXPECT_EQ(found(prepared.substr(0, old.size() + k) + zeros), old.size()) << n << " " << k;
      EXPECT_EQ(found(previous.substr(0, old.size() + k) + zeros), old.size()) << n << " " << k;
    }
    // Anything else before the zeros is the old content's end.
    EXPECT_EQ(found("OLD: {}\n# not a journal" + zeros), 23u) << n;
    EXPECT_EQ(state(old + zeros).end, JournalEnd::None) << n;
  }
  // Past the 64 KiB read at a time, after a content long enough to have such a journal.
  const std::string large = "OLD: {}\n" + std::string(20000, '#') + "\n";
  EXPECT_EQ(found(large + std::string(80000, '\0')), large.size());
  EXPECT_EQ(found(large + std::string(4 * large.size() + 65537, '\0')), std::nullopt);
  EXPECT_EQ(found(old + std::string(4 * old.size() + 65537, '\0')), std::nullopt);
  EXPECT_EQ(found(std::string(65537, '\0')), std::nullopt);
  EXPECT_EQ(found(old + std::string(3, '\0') + "x"), std::nullopt);
  EXPECT_EQ(found(std::string("OLD: {\0}", 8)), std::nullopt);
}

TEST_F(JournalTest, JournalIsCommentLinesAfterALineFeedAndItsLastLineKeepsItsLength) {
  for (const Rewrite& r : rewrites()) {
    const Journal j = encodeJournal(r.old, r.next, kStored);
    ASSERT_TRUE(j.appended.starts_with("\n#")) << r.what;
    ASSERT_TRUE(j.appended.ends_with("\n")) << r.what;
    for (size_t at = 1; at < j.appended.size(); at = j.appended.find('\n', at) + 1)
      ASSERT_EQ(j.appended[at], '#') << r.what << " at " << at;
    EXPECT_EQ(j.endAt + j.endLine.size(), r.old.size() + j.appended.size()) << r.what;
    EXPECT_EQ(j.appended.find('\n', j.endAt - r.old.size()), j.appended.size() - 1) << r.what;
    // The lines that the commit needs lie past what it writes over the start, from the offset
    // that the end line gives.
    const uint64_t offset = std::stoull(j.endLine.substr(j.endLine.find(", at ") + 5));
    EXPECT_GE(offset, r.next.size()) << r.what;
    ASSERT_GT(offset, r.old.size()) << r.what;
    EXPECT_EQ(j.appended.substr(offset - r.old.size() - 1, 2), "\n#") << r.what;
  }
}

// A journal whose end, Base64 or checksums do not match, or that only looks like one, is not
// taken: the file is read from its start.
TEST_F(JournalTest, DamagedJournalsAreNotTaken) {
  const std::string old = "OLD: {}\n";
  const std::string next = std::string(300, 'q') + "\n";
  const std::string committed = committedFile(old, next);
  const size_t endLine = committed.rfind('\n', committed.size() - 2) + 1;
  // `committed` with its byte at `at` another digit (or letter).
  const auto changed = [&](size_t at) {
    std::string f = committed;
    f[at] = f[at] == '9' ? '8' : f[at] == 'a' ? 'b' : f[at] == 'e' ? 'E' : '9';
    return f;
  };
  const size_t base64 = committed.find("\n#cX") + 4;
  const size_t checksums = committed.rfind('\n', endLine - 2) + 2;
  for (const std::string& f : {
           changed(base64),                                // the content's Base64
           changed(checksums),                             // an old block's checksum
           changed(committed.find(" at ", endLine) + 4),   // the Base64's offset
           changed(committed.find("over ", endLine) + 5),  // the old content's length
           changed(endLine + 2),                           // the words
           committed.substr(0, endLine) + "#" + committed.substr(endLine),
           committed + "\n",
       }) {
    EXPECT_NE(state(f).end, JournalEnd::Complete) << f.substr(endLine);
  }
}

// Lengths and offsets past the file's own size, as a damaged end line or placeholder can state
// them, are no journal: nothing is read or computed for them.
TEST_F(JournalTest, LengthsBeyondTheFileAreNone) {
  const std::string committed = committedFile("OLD: {}\n", "A: {}\n");
  const size_t endLine = committed.rfind('\n', committed.size() - 2) + 1;
  const std::string huge = "18446744073709551615";
  for (const std::string& line :
       {"# event-triggerer journal 2 end: " + huge +
            " bytes, checksum 0000000000000000, at 75, over 8 bytes",
        "# event-triggerer journal 2 end: 6 bytes, checksum 0000000000000000, at 75, over " + huge +
            " bytes",
        "# event-triggerer journal 2 end: 6 bytes, checksum 0000000000000000, at " + huge +
            ", over 8 bytes",
        "# event-triggerer journal 2 pending: over " + huge + " bytes, last stored 1.000000000",
        std::string(
            "# event-triggerer journal 2 pending: over 4096 bytes, last stored 1.000000000")}) {
    EXPECT_EQ(state(committed.substr(0, endLine) + line + "\n").end, JournalEnd::None) << line;
  }
}

// The stated size is checked on its own: four bytes and five have Base64 of the same length,
// the same offset and the same blocks, so nothing else would tell a journal of four bytes that
// claims five from a good one.
TEST_F(JournalTest, TheStatedSizeMustBeTheContentsSize) {
  const std::string committed = committedFile("xy", "abcd");
  ASSERT_EQ(state(committed).end, JournalEnd::Complete);
  std::string claimsMore = committed;
  const size_t size = claimsMore.find(": 4 bytes, checksum ") + 2;
  claimsMore[size] = '5';
  EXPECT_EQ(state(claimsMore).end, JournalEnd::None);

  const std::string old = "OLD: {}\n";
  std::string previous = old + previousFormatJournal("abcd", old.size());
  ASSERT_EQ(state(previous).content, "abcd");
  previous[previous.find(": 4 bytes, checksum ") + 2] = '5';
  EXPECT_EQ(state(previous).end, JournalEnd::None);
}

// The example of doc/state_format.md, "The journal", byte for byte: the file that a run
// stopped before its commit leaves, and the same once committed.
TEST_F(JournalTest, TheFormatPagesExample) {
  const std::string old =
      "REALTIME_MALWARE_FOUND:\n  ADMIN: 1797499000\nSCRIPT_BLOCKED:\n  ADMIN: 1797499000\n"
      "  SCRIPT: 1797499000\n";
  const std::string next =
      "REALTIME_MALWARE_FOUND:\n  ADMIN: 1797500285\nSCRIPT_BLOCKED:\n  ADMIN: 1797500285\n"
      "  SCRIPT: 1797500285\n";
  const std::string prepared =
      old +
      "\n# event-triggerer journal 2: the new content of this file follows\n"
      "#UkVBTFRJTUVfTUFMV0FSRV9GT1VORDoKICBBRE1JTjogMTc5NzUwMDI4NQpTQ1JJUFRfQkxPQ0tF\n"
      "#RDoKICBBRE1JTjogMTc5NzUwMDI4NQogIFNDUklQVDogMTc5NzUwMDI4NQo=\n"
      "#03bff3d8221a2d7a\n"
      "# event-triggerer journal 2 pending: over 101 bytes, last stored 1797499001.250000000" +
      std::string(8, ' ') + "\n";
  EXPECT_EQ(preparedFile(old, next, {1797499001, 250000000}), prepared);
  JournalState s = state(prepared);
  EXPECT_EQ(s.end, JournalEnd::Unfinished);
  EXPECT_EQ(s.storedBefore, (ClockTime{1797499001, 250000000}));
  std::string committed = prepared;
  const std::string end =
      "# event-triggerer journal 2 end: 101 bytes, checksum 2061f689dd4199a0, at 168, over 101 "
      "bytes\n";
  committed.replace(committed.size() - end.size(), end.size(), end);
  EXPECT_EQ(committedFile(old, next, {1797499001, 250000000}), committed);
  s = state(committed);
  EXPECT_EQ(s.end, JournalEnd::Complete);
  EXPECT_EQ(s.content, next);
}

// The previous release's journal, which a file may hold when the package is upgraded: read as
// that release read it.
TEST_F(JournalTest, JournalsOfThePreviousFormat) {
  // Left by a run killed just before it overwrote the start (doc/state_format.md).
  const std::string example =
      "REALTIME_MALWARE_FOUND:\n  ADMIN: 1797499000\nSCRIPT_BLOCKED:\n  ADMIN: 1797499000\n"
      "  SCRIPT: 1797499000\n"
      "\n# event-triggerer journal: the new content of this file follows\n"
      "#UkVBTFRJTUVfTUFMV0FSRV9GT1VORDoKICBBRE1JTjogMTc5NzUwMDI4NQpTQ1JJUFRfQkxPQ0tF\n"
      "#RDoKICBBRE1JTjogMTc5NzUwMDI4NQogIFNDUklQVDogMTc5NzUwMDI4NQo=\n"
      "# event-triggerer journal end: 101 bytes, checksum 2061f689dd4199a0, at 166\n";
  JournalState s = state(example);
  ASSERT_EQ(s.end, JournalEnd::Complete);
  EXPECT_EQ(s.content,
            "REALTIME_MALWARE_FOUND:\n  ADMIN: 1797500285\nSCRIPT_BLOCKED:\n  ADMIN: 1797500285\n"
            "  SCRIPT: 1797500285\n");
  EXPECT_EQ(s.from, std::nullopt);

  const std::string old = "OLD: {}\n";
  for (const std::string& next : {std::string(), std::string("A: {}\n"), std::string(1000, 'z')}) {
    const std::string journal = previousFormatJournal(next, old.size());
    // Whatever the start holds.
    std::string f = old + journal;
    f.replace(0, next.size(), std::string(next.size(), '?'));
    EXPECT_EQ(state(f).content, next);
    for (size_t cut = 1; cut < journal.size(); cut += 5) {
      ASSERT_EQ(state(old + journal.substr(0, cut)).end, JournalEnd::None) << cut;
      ASSERT_EQ(found(old + journal.substr(0, cut)), old.size()) << cut;
    }
  }
}

TEST_F(JournalTest, ReadFailuresAreErrors) {
  const std::string folder = tmp_.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readJournalState(fd, 4096, folder).error().text(),
            "read " + folder + ": is a directory");
  EXPECT_EQ(findJournal(fd, 4096, folder).error().text(), "read " + folder + ": is a directory");
  ::close(fd);
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325u);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cu);
}

}  // namespace
}  // namespace et
