#include "store/last_trigger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fmt/format.h"
#include "store/journal_testing.h"
#include "store/last_trigger_writer.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace et {
namespace {

std::string errorOf(std::string_view text) {
  Result<lastTrigger> read = decodeLastTrigger(text);
  return read ? "(no error)" : read.error().text();
}

Result<int64_t> timeOf(std::string_view written) {
  Result<lastTrigger> read = decodeLastTrigger("E:\n  T: " + std::string(written) + "\n");
  if (!read) return fail(read.error());
  return read->at("E")->at("T");
}

TEST(DecodeLastTrigger, TimeNumerals) {
  const std::pair<std::string_view, int64_t> cases[] = {
      {"1741338303", 1741338303},
      {"1_000", 1000},
      {"0x3e8", 1000},
      {"0X3E8", 1000},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"+1000", 1000},
      {"-1000", -1000},
      {"0o1750", 1000},
      {"01750", 1000},
      {"0b1111101000", 1000},
      {"-0b1", -1},
      {"09", 9},
      {"1000.9", 1000},
      {"-1000.9", -1000},
      {".5", 0},
      {"1000.", 1000},
      {"0", 0},
      {"", 0},
      {"~", 0},
      {"null", 0},
      {"Null", 0},
      {"NULL", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"!!int \"1000\"", 1000},
      {"!!float 1e3", 1000},
  };
  for (const auto& [written, time] : cases) {
    Result<int64_t> read = timeOf(written);
    ASSERT_TRUE(read) << written << ": " << read.error().text();
    EXPECT_EQ(*read, time) << written;
  }
}

TEST(DecodeLastTrigger, TimeTypeErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"1000\"", "!!str `1000`"},
      {"'1000'", "!!str `1000`"},
      {"true", "!!bool `true`"},
      {"no", "!!bool `no`"},
      {"soon", "!!str `soon`"},
      {"2024-01-02", "!!timestamp `2024-01-02`"},
      {"2024-01-02T03:04:05Z", "!!timestamp `2024-01...`"},
      {"{a: 1}", "!!map"},
      {"[1]", "!!seq"},
      {"9223372036854775808", "!!int `9223372...`"},
      {"-9223372036854775809", "!!int `-922337...`"},
      {"18446744073709551616", "!!int `1844674...`"},
      {"9.3e18", "!!float `9.3e18`"},
      {".inf", "!!float `.inf`"},
      {".NaN", "!!float `.NaN`"},
      {"!!str 5", "!!str `5`"},
  };
  for (const auto& [written, described] : cases) {
    Result<int64_t> read = timeOf(written);
    ASSERT_FALSE(read) << written;
    EXPECT_EQ(read.error().text(), "yaml: unmarshal errors:\n  line 2: cannot unmarshal " +
                                       std::string(described) + " into int64")
        << written;
  }
}

TEST(DecodeLastTrigger, NoDocumentOrEmptyDocumentIsTheEmptyState) {
  for (std::string_view text :
       {"", "\n", "# a comment\n", "\xEF\xBB\xBF", "---\n", "--- ~\n", "{}\n", "null\n"}) {
    Result<lastTrigger> read = decodeLastTrigger(text);
    ASSERT_TRUE(read) << testing::PrintToString(text) << ": " << read.error().text();
    EXPECT_TRUE(read->empty());
  }
}

TEST(DecodeLastTrigger, NullsAndNames) {
  Result<lastTrigger> read = decodeLastTrigger(R"(REALTIME_MALWARE_FOUND:
SCRIPT_BLOCKED:
  ADMIN: 700
  SCRIPT:
EMPTY: {}
123: {yes: 1, ~: 2, "0x10": 3}
"": {null: 4}
)");
  ASSERT_TRUE(read) << read.error().text();
  const lastTrigger expected{
      {"REALTIME_MALWARE_FOUND", std::nullopt},
      {"SCRIPT_BLOCKED", targetTimes{{"ADMIN", 700}, {"SCRIPT", 0}}},
      {"EMPTY", targetTimes{}},
      {"123", targetTimes{{"yes", 1}, {"", 2}, {"0x10", 3}}},
      {"", targetTimes{{"", 4}}},
  };
  EXPECT_EQ(*read, expected);
}

TEST(DecodeLastTrigger, LaterDuplicatesReplaceTheWholeEntry) {
  Result<lastTrigger> read = decodeLastTrigger("E: {A: 1, B: 2}\nE: {A: 3, A: 4}\nF: {C: 1}\nF:\n");
  ASSERT_TRUE(read) << read.error().text();
  const lastTrigger expected{{"E", targetTimes{{"A", 4}}}, {"F", std::nullopt}};
  EXPECT_EQ(*read, expected);
}

TEST(DecodeLastTrigger, Errors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"- E\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "map[string]map[string]int64"},
      {"E: 5\nF:\n  [x]: 1\n  T: {}\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!int `5` into map[string]int64\n"
       "  line 3: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!map into int64"},
      {"E: {T: 1}\nF: [\n", "yaml: line 3: did not find expected node content"},
      {"E: {T: \x01}\n", "yaml: control characters are not allowed"},
      {"%YAML 1.2\n---\nE: {}\n", "yaml: line 1: found incompatible YAML document"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), error) << text;
}

TEST(DecodeLastTrigger, OnlyTheFirstDocument) {
  for (std::string_view text : {"E: {T: 1}\n---\nE: [\n", "E: {T: 1}\n...\n\xFF\xFF\n"}) {
    Result<lastTrigger> read = decodeLastTrigger(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (lastTrigger{{"E", targetTimes{{"T", 1}}}}));
  }
}

TEST(DecodeLastTrigger, Utf16WithEitherByteOrderMark) {
  for (bool bigEndian : {false, true}) {
    Result<lastTrigger> read = decodeLastTrigger(test::utf16(u"E:\n  T: 0x10\n", bigEndian));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (lastTrigger{{"E", targetTimes{{"T", 16}}}}));
  }
}

class StateFile : public ::testing::Test {
 protected:
  const test::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const std::string path_ = tmp_.file("last_trigger.yaml");
};

TEST_F(StateFile, MissingFileIsCreatedEmptyWithMode0600) {
  const mode_t previous = ::umask(027);
  Result<StoredState> read = readLastTrigger(path_);
  ::umask(previous);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->state.empty());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(StateFile, ExistingFileIsReadAndKeepsItsMode) {
  std::ofstream(path_) << "E:\n  T: 5\n";
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  Result<StoredState> read = readLastTrigger(path_);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->state, (lastTrigger{{"E", targetTimes{{"T", 5}}}}));
  // With what the store needs of the file: the file itself and its status.
  EXPECT_EQ(read->file, path_);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(read->status.st_ino, st.st_ino);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(StateFile, FailuresNameThePath) {
  EXPECT_EQ(readLastTrigger(dir_ + "/none/last_trigger.yaml").error().text(),
            "open " + dir_ + "/none/last_trigger.yaml: no such file or directory");
  EXPECT_EQ(readLastTrigger(dir_).error().text(), "open " + dir_ + ": is a directory");
  std::ofstream(path_) << "E: {T: x}\n";
  EXPECT_EQ(readLastTrigger(path_).error().text(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64");
}

TEST_F(StateFile, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::ofstream(path_) << "{}\n";
  ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
  EXPECT_EQ(readLastTrigger(path_).error().text(), "open " + path_ + ": permission denied");
}

TEST_F(StateFile, ReadOnlyReadCreatesNothing) {
  // Missing from an existing folder: nothing has fired yet, and the file stays missing.
  Result<std::optional<StoredState>> read = readLastTriggerIfPresent(path_);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->has_value());
  EXPECT_FALSE(test::exists(path_));

  // A missing folder fails as the command's read fails.
  const std::string deep = dir_ + "/none/last_trigger.yaml";
  read = readLastTriggerIfPresent(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "open " + deep + ": no such file or directory");

  std::ofstream(path_) << "E:\n  T: 5\nF: ~\n";
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  read = readLastTriggerIfPresent(path_);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->state, (lastTrigger{{"E", targetTimes{{"T", 5}}}, {"F", std::nullopt}}));
  EXPECT_EQ(test::fileMode(path_), 0640u);
  // With the modification time of the file it read.
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ((*read)->modified, (ClockTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}));

  // An empty file is the empty state, as for the command.
  std::ofstream(path_, std::ios::trunc).flush();
  read = readLastTriggerIfPresent(path_);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_TRUE((*read)->state.empty());

  std::ofstream(path_, std::ios::trunc) << "E: {T: x}\n";
  read = readLastTriggerIfPresent(path_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64");
  EXPECT_EQ(readLastTriggerIfPresent(dir_).error().text(),
            "yaml: input error: read " + dir_ + ": is a directory");
}

// Every state the file passes through while it is rewritten in place (store/replace_file.h),
// byte by byte, as a kill or a crash at any moment can leave it: the old content with part of
// the journal after it, the journal prepared but not complete, then complete while the start
// is overwritten, then the new content alone. Both readers must find the old state or the new
// one in each; and a journal of the previous release, met the same way, reads as it did.
TEST_F(StateFile, EveryMomentOfARewriteInPlaceReadsAsTheOldOrTheNewState) {
  const lastTrigger oldState = {{"OLD", targetTimes{{"ADMIN", 1}}}};
  // A new state of a few sectors, so that the start is overwritten in parts.
  lastTrigger newState = {{"NEW_EVENT", targetTimes{{"ADMIN", 1700000000}, {"SCRIPT", 2}}},
                          {"SECOND", targetTimes{}}};
  for (int i = 0; i < 40; ++i)
    newState[fmt::format("EVENT_{}", i)].emplace()["ADMIN"] = 1700000000 + i;
  const struct Case {
    const char* what;
    std::string old;
    bool utf16 = false;  // with zero bytes of its own: zeros after it are no crash's tail
  } cases[] = {
      {"shorter old content", *encodeLastTrigger(oldState)},
      {"longer old content", *encodeLastTrigger(oldState) + std::string(300, '\n')},
      // Past the 64 KiB that the readers read whole: read by parts.
      {"old content of more than 64 KiB", *encodeLastTrigger(oldState) + std::string(70000, '\n')},
      {"old content without a final line feed", "OLD: {ADMIN: 1}"},
      {"old content in UTF-16, which the journal's lines break",
       test::utf16(u"OLD: {ADMIN: 1}\n", true), true},
  };
  const std::string next = *encodeLastTrigger(newState);
  for (const Case& c : cases) {
    const auto expectState = [&](const std::string& file, const lastTrigger& want, size_t k) {
      ::unlink(path_.c_str());  // a new file: much quicker to write than one cut to nothing
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << file;
      Result<StoredState> read = readLastTrigger(path_);
      ASSERT_TRUE(read) << c.what << " at " << k << ": " << read.error().text();
      ASSERT_EQ(read->state, want) << c.what << " at " << k;
      Result<std::optional<StoredState>> look = readLastTriggerIfPresent(path_);
      ASSERT_TRUE(look && look->has_value()) << c.what << " at " << k;
      ASSERT_EQ((*look)->state, want) << c.what << " at " << k;
    };
    const std::string prepared = test::preparedFile(c.old, next);
    for (size_t k = c.old.size(); k <= prepared.size(); k += k < c.old.size() + 80 ? 1 : 7)
      expectState(prepared.substr(0, k), oldState, k);
    expectState(prepared, oldState, prepared.size());
    // Part of the journal and, where a crash left them unwritten, zeros after it; or zeros in the
    // place of the whole journal, or after a part of its first line.
    expectState(prepared.substr(0, (c.old.size() + prepared.size()) / 2) + std::string(512, '\0'),
                oldState, 0);
    for (size_t k = c.old.size(); k <= c.old.size() + 67 && !c.utf16; ++k)
      expectState(prepared.substr(0, k) + std::string(4096, '\0'), oldState, k);
    // The commit's write over the start stops at a page boundary when it is killed, and a
    // crash leaves whole sectors: 512-byte blocks, old or new, in any mix.
    const std::string committed = test::committedFile(c.old, next);
    ASSERT_GT(next.size(), 1024u);
    for (size_t k = 0; k < next.size() + 512; k += 512) {
      const size_t written = std::min(k, next.size());
      std::string overwritten = committed;
      overwritten.replace(0, written, next, 0, written);
      expectState(overwritten, newState, k);
      if (k >= next.size()) break;
      std::string onlyThisSector = committed;
      const size_t sector = std::min<size_t>(512, next.size() - k);
      onlyThisSector.replace(k, sector, next, k, sector);
      expectState(onlyThisSector, newState, k);
    }
    expectState(next, newState, 0);

    const std::string previous = test::previousFormatJournal(next, c.old.size());
    for (size_t k = 0; k < previous.size(); k += k < 80 ? 1 : 7)
      expectState(c.old + previous.substr(0, k), oldState, k);
    for (size_t k = 0; k <= next.size(); k += 5) {
      std::string overwritten = c.old + previous;
      overwritten.replace(0, k, next, 0, k);
      expectState(overwritten, newState, k);
    }
  }
}

// Zero bytes at the end of the file, after content that reads alone or after a part of a
// journal's first line, are what a crash left of an append (the readers say where they begin, for
// the next store to remove them). Zeros anywhere else, or after content that does not read, make
// a file that fails as it did.
TEST_F(StateFile, ZerosAtTheEndAfterTheContentAreWhatACrashLeft) {
  const std::string old = "E:\n  T: 5\n";
  const std::string zeros(100, '\0');
  const struct Case {
    std::string file;
    std::optional<uint64_t> leftoverAt;  // nothing: the read fails
    std::string error = "";
  } cases[] = {
      {old + zeros, old.size()},
      {old + "\n# event-triggerer jour" + zeros, old.size()},
      {old + "\n# event-triggerer journal 2: the new" + zeros, old.size()},
      {"E:\n" + zeros + "  T: 5\n", std::nullopt, "yaml: control characters are not allowed"},
      {old + zeros + "\n", std::nullopt, "yaml: control characters are not allowed"},
      {"E: [\n" + zeros, std::nullopt, "yaml: control characters are not allowed"},
  };
  for (const Case& c : cases) {
    test::writeFile(path_, c.file);
    for (const bool locked : {true, false}) {
      Result<StoredState> read = fail("not read");
      if (locked) {
        read = readLastTrigger(path_);
      } else if (Result<std::optional<StoredState>> look = readLastTriggerIfPresent(path_); !look) {
        read = fail(look.error());
      } else if (*look) {
        read = std::move(**look);
      }
      if (!c.leftoverAt) {
        ASSERT_FALSE(read) << c.file.size();
        EXPECT_EQ(read.error().text(), c.error);
        continue;
      }
      ASSERT_TRUE(read) << c.file.size() << ": " << read.error().text();
      EXPECT_EQ(read->state, (lastTrigger{{"E", targetTimes{{"T", 5}}}}));
      EXPECT_EQ(read->leftoverAt, c.leftoverAt);
      EXPECT_FALSE(read->unfinishedStore);
    }
  }
  // A file that reads whole has nothing left over.
  test::writeFile(path_, old);
  EXPECT_EQ(readLastTrigger(path_).value().leftoverAt, std::nullopt);
}

// A store prepared and never committed (a run stopped between the two) leaves a journal that
// says when the file was stored before: the readers tell, so that its modification time is not
// taken for a store. A start edited by hand after a commit was cut short wins over the journal.
TEST_F(StateFile, UnfinishedStoresAndEditedStarts) {
  const std::string old = "E:\n  T: 5\n";
  test::writeFile(path_, test::preparedFile(old, "E:\n  T: 6\n", {1500000000, 42}));
  for (const bool locked : {true, false}) {
    Result<StoredState> read = readLastTrigger(path_);
    if (!locked) read = readLastTriggerIfPresent(path_).value().value();
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->state, (lastTrigger{{"E", targetTimes{{"T", 5}}}}));
    EXPECT_TRUE(read->unfinishedStore);
    EXPECT_EQ(read->lastStore(), (ClockTime{1500000000, 42}));
    EXPECT_NE(read->modified, read->lastStore());
  }

  std::string edited = test::committedFile(old, "E:\n  T: 6\n");
  edited[8] = '9';  // E: {T: 9}, by hand
  test::writeFile(path_, edited);
  Result<StoredState> read = readLastTrigger(path_);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->state, (lastTrigger{{"E", targetTimes{{"T", 9}}}}));
  EXPECT_FALSE(read->unfinishedStore);
  EXPECT_EQ(read->lastStore(), read->modified);
}

TEST_F(StateFile, LinkToTheStateElsewhere) {
  const std::string elsewhere = tmp_.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string target = elsewhere + "/state.yaml";
  ASSERT_EQ(::symlink("elsewhere/state.yaml", path_.c_str()), 0);

  // A link whose target is missing is an error that names the link, for both readers, and
  // nothing is made through it.
  const std::string dangling = "open " + path_ + ": symbolic link to " + dir_ +
                               "/elsewhere/state.yaml: no such file or directory";
  EXPECT_EQ(readLastTrigger(path_).error().text(), dangling);
  EXPECT_EQ(readLastTriggerIfPresent(path_).error().text(), dangling);
  EXPECT_FALSE(test::exists(target));

  std::ofstream(target) << "E:\n  T: 5\n";
  EXPECT_EQ(readLastTrigger(path_)->state, (lastTrigger{{"E", targetTimes{{"T", 5}}}}));
  EXPECT_EQ(readLastTrigger(path_)->file, target) << "the link is followed once, by the read";
  ASSERT_TRUE(writeLastTrigger(path_, {{"E", targetTimes{{"T", 6}}}}).has_value());
  EXPECT_EQ(test::readFile(target), "E:\n  T: 6\n");
  struct stat st;
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(tmp_.entries(), (std::vector<std::string>{"elsewhere", "last_trigger.yaml"}));
}

}  // namespace
}  // namespace et
