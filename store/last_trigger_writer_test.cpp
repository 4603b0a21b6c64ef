#include "store/last_trigger_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fmt/format.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

std::string encoded(const lastTrigger& state) {
  auto text = encodeLastTrigger(state);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

// The text of a state with one event "E" holding one target `name` at time 1.
std::string withTarget(const std::string& name) {
  return encoded({{"E", targetTimes{{name, 1}}}});
}

TEST(EncodeLastTrigger, ExampleLayouts) {
  EXPECT_EQ(encoded({}), "{}\n");
  EXPECT_EQ(encoded({{"SCRIPT_BLOCKED", targetTimes{{"SCRIPT", 100}, {"ADMIN", 700}}},
                     {"REALTIME_MALWARE_FOUND", targetTimes{}}}),
            "REALTIME_MALWARE_FOUND: {}\n"
            "SCRIPT_BLOCKED:\n"
            "  ADMIN: 700\n"
            "  SCRIPT: 100\n");
  // An event read as null is written like one with an empty target map.
  EXPECT_EQ(encoded({{"SCRIPT_BLOCKED", std::nullopt}}), "SCRIPT_BLOCKED: {}\n");
}

TEST(EncodeLastTrigger, KeyOrderAtBothLevels) {
  const targetTimes targets = {
      {"SCRIPTX", 1}, {"SCRIPT_BLOCKED", 2}, {"a", 3}, {"Z", 4}, {"A10", 5}, {"A2", 6}};
  EXPECT_EQ(encoded({{"SCRIPTX", targets}, {"SCRIPT_BLOCKED", targetTimes{}}, {"SCRIPT", {}}}),
            "SCRIPT: {}\n"
            "SCRIPT_BLOCKED: {}\n"
            "SCRIPTX:\n"
            "  A2: 6\n"
            "  A10: 5\n"
            "  SCRIPT_BLOCKED: 2\n"
            "  SCRIPTX: 1\n"
            "  Z: 4\n"
            "  a: 3\n");
}

TEST(EncodeLastTrigger, Times) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "0"},
      {1, "1"},
      {1000, "1000"},
      {-1, "-1"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(encoded({{"E", targetTimes{{"T", time}}}}), fmt::format("E:\n  T: {}\n", text));
  }
}

TEST(EncodeLastTrigger, NameQuoting) {
  struct Case {
    std::string name;
    std::string_view written;
  } cases[] = {
      // Bare: plain style holds the name and it reads back as a string.
      {"ADMIN", "ADMIN"},
      {"a b", "a b"},
      {"-a", "-a"},
      {"?a", "?a"},
      {":a", ":a"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"a,b", "a,b"},
      {"it's", "it's"},
      {"a\\b", "a\\b"},
      {"~a", "~a"},
      {"nulls", "nulls"},
      {"0x", "0x"},
      {"1a", "1a"},
      {"1:60", "1:60"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"\u2603\U0000ff5e", "\u2603\U0000ff5e"},
      // Double quotes: the bare text would read back as null, a boolean, a number, a
      // timestamp, a base-60 number or a merge key.
      {"", "\"\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"Null", "\"Null\""},
      {"NULL", "\"NULL\""},
      {"y", "\"y\""},
      {"Yes", "\"Yes\""},
      {"NO", "\"NO\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"123", "\"123\""},
      {"-1", "\"-1\""},
      {"+1", "\"+1\""},
      {"0x1F", "\"0x1F\""},
      {"0o17", "\"0o17\""},
      {"017", "\"017\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"1e3", "\"1e3\""},
      {"1.5", "\"1.5\""},
      {".5", "\".5\""},
      {".inf", "\".inf\""},
      {"-.Inf", "\"-.Inf\""},
      {".NaN", "\".NaN\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
      {"1:30", "\"1:30\""},
      {"-2:05:10.5", "\"-2:05:10.5\""},
      {"<<", "\"<<\""},
      // Double quotes with escapes for characters that are not printable.
      {"a\tb", "\"a\\tb\""},
      {"\x1b", "\"\\e\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x01", "\"\\x01\""},
      {"\x7f", "\"\\x7F\""},
      {"\u009f", "\"\\x9F\""},
      {"\ufeffa", "\"\\uFEFFa\""},
      {"\xef\xbf\xbe", "\"\\uFFFE\""},
      {"\U0001F600", "\"\\U0001F600\""},
      {"q\"\\\x01", "\"q\\\"\\\\\\x01\""},
      // Single quotes where plain style cannot hold the name.
      {"---x", "'---x'"},
      {"...", "'...'"},
      {"!a", "'!a'"},
      {"\"a", "'\"a'"},
      {"#a", "'#a'"},
      {"%a", "'%a'"},
      {"&a", "'&a'"},
      {"'a", "'''a'"},
      {"*a", "'*a'"},
      {",a", "',a'"},
      {">a", "'>a'"},
      {"@a", "'@a'"},
      {"[a", "'[a'"},
      {"]a", "']a'"},
      {"`a", "'`a'"},
      {"{a", "'{a'"},
      {"}a", "'}a'"},
      {"|a", "'|a'"},
      {"-", "'-'"},
      {"- a", "'- a'"},
      {"?", "'?'"},
      {"? a", "'? a'"},
      {":", "':'"},
      {": a", "': a'"},
      {"a: b", "'a: b'"},
      {"a:", "'a:'"},
      {"a #b", "'a #b'"},
      {" a", "' a'"},
      {"a ", "'a '"},
      {"it's: x", "'it''s: x'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withTarget(c.name), fmt::format("E:\n  {}: 1\n", c.written)) << c.name;
    EXPECT_EQ(encoded({{c.name, targetTimes{}}}), fmt::format("{}: {{}}\n", c.written)) << c.name;
  }
}

TEST(EncodeLastTrigger, ExplicitKeysForLongNames) {
  const std::string name128(128, 'm'), name129(129, 'L');
  EXPECT_EQ(encoded({{name128, targetTimes{{name128, 5}}}}), name128 + ":\n  " + name128 + ": 5\n");
  EXPECT_EQ(encoded({{name129, targetTimes{{"ADMIN", 1}, {"SCRIPT", 2}}}}),
            "? " + name129 + "\n: ADMIN: 1\n  SCRIPT: 2\n");
  EXPECT_EQ(encoded({{name129, targetTimes{}}}), "? " + name129 + "\n: {}\n");
  EXPECT_EQ(withTarget(name129), "E:\n  ? " + name129 + "\n  : 1\n");
  // A long name with spaces stays on one line; a quoted one keeps its quotes.
  const std::string spaced = std::string(100, 'a') + " " + std::string(100, 'b');
  EXPECT_EQ(withTarget(spaced), "E:\n  ? " + spaced + "\n  : 1\n");
  const std::string quoted = fmt::format("#{}", std::string(140, 'x'));
  EXPECT_EQ(withTarget(quoted), "E:\n  ? '" + quoted + "'\n  : 1\n");
}

TEST(EncodeLastTrigger, NamesWithLineBreaksUseTheExplicitKeyForm) {
  // The exact form is ours to choose; it must read back as the same name (see the round trip
  // below), and the key must not be mistaken for a simple one.
  for (const std::string name : {"a\nb", "a\r", "\u0085", "a\u2028b", "\n"}) {
    const std::string text = withTarget(name);
    EXPECT_TRUE(text.starts_with("E:\n  ? ")) << text;
    EXPECT_NE(text.find("\n  : 1\n"), std::string::npos) << text;
  }
}

TEST(EncodeLastTrigger, NamesThatAreNotUtf8AreWrittenAsBinaryKeys) {
  // No YAML text reads back as these bytes; a !!binary key does, in its place in the key
  // order (each byte that is not UTF-8 counts as U+FFFD there). A long one takes the
  // explicit-key form, as a long text name does.
  const std::string longName(100, '\xfe');
  std::string longBase64;
  appendBase64(longBase64, longName);
  const lastTrigger state = {{"E\xff", targetTimes{}},
                             {"E", targetTimes{{"\xed\xa0\x80", 1}, {"ADMIN", 2}}},
                             {longName, targetTimes{}}};
  const std::string text = encoded(state);
  EXPECT_EQ(text, "? !!binary " + longBase64 +
                      "\n"
                      ": {}\n"
                      "E:\n"
                      "  !!binary 7aCA: 1\n"
                      "  ADMIN: 2\n"
                      "!!binary Rf8=: {}\n");
  auto back = decodeLastTrigger(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, state);
}

// Names from an alphabet rich in what YAML treats specially.
std::string randomName(std::mt19937_64& rng) {
  static const std::vector<std::string> pieces = {
      "a",      "Z",          "_",      "0",          "1",
      "9",      " ",          "  ",     "'",          "\"",
      "\\",     "#",          ":",      ": ",         "-",
      "- ",     "?",          "? ",     ",",          "[",
      "]",      "{",          "}",      "!",          "&",
      "*",      "|",          ">",      "%",          "@",
      "`",      "~",          "<<",     "yes",        "null",
      "1:30",   "0x1F",       "1e3",    ".inf",       "---",
      "...",    "\n",         "\r",     "\t",         "\u00e9",
      "\u2028", "\u0085",     "\ufeff", "\U0001F600", std::string("\0", 1),
      "\x7f",   "2001-01-01", "ADMIN",  "\xff",       "\xed\xa0\x80"};
  std::string name;
  for (size_t n = rng() % 6; n > 0; --n)
    name += pieces[rng() % pieces.size()];
  if (rng() % 25 == 0) name += std::string(125, 'q');
  return name;
}

TEST(EncodeLastTrigger, ReadsBackUnchanged) {
  std::mt19937_64 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    lastTrigger state;
    for (size_t events = rng() % 5; events > 0; --events) {
      targetTimes& targets = state[randomName(rng)].emplace();
      for (size_t n = rng() % 4; n > 0; --n) {
        // Any 64-bit value, small ones and the extremes more often.
        const uint64_t bits = rng() % 8 == 0 ? uint64_t{1} << 63 : rng() >> (rng() % 64);
        targets[randomName(rng)] = static_cast<int64_t>(rng() % 2 ? bits : ~bits);
      }
    }
    const std::string text = encoded(state);
    ASSERT_FALSE(text.starts_with("---")) << text;
    ASSERT_EQ(text.find("\n...\n"), std::string::npos) << text;
    ASSERT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << text;
    auto back = decodeLastTrigger(text);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
    ASSERT_EQ(*back, state) << text;
  }
}

TEST(EncodeLastTrigger, WritesWhatLibyamlsEmitterWrites) {
  // States of names the writer writes bare by itself, of names next to those (quoted by the
  // emitter, too long for a simple key, bare only to the emitter) and of any names at all.
  std::vector<std::string> near = {"ADMIN",  "SCRIPT", "REALTIME_MALWARE_FOUND",
                                   "a",      "_",      "Z9",
                                   "9Z",     "_1",     "y",
                                   "N",      "yes",    "Off",
                                   "null",   "NULL",   "123",
                                   "09",     "0",      "0x1F",
                                   "0o17",   "0b101",  "017",
                                   "1_000",  "1e3",    "1E3",
                                   "A-B",    "A.B",    "A B",
                                   "\u00e9", ""};
  // Both sides of the longest simple key.
  near.insert(near.end(),
              {std::string(128, 'A'), std::string(129, 'A'), std::string(127, '_') + "1"});
  std::mt19937_64 rng(20261217);
  const auto name = [&] { return rng() % 5 == 0 ? randomName(rng) : near[rng() % near.size()]; };
  for (int round = 0; round < 3000; ++round) {
    lastTrigger state;
    for (size_t events = rng() % 5; events > 0; --events) {
      std::optional<targetTimes>& targets = state[name()];
      if (rng() % 6 == 0) continue;  // read as null
      targets.emplace();
      for (size_t n = rng() % 4; n > 0; --n) {
        const uint64_t bits = rng() % 8 == 0 ? uint64_t{1} << 63 : rng() >> (rng() % 64);
        (*targets)[name()] = static_cast<int64_t>(rng() % 2 ? bits : ~bits);
      }
    }
    const Result<std::string> emitted = emitLastTrigger(state);
    ASSERT_TRUE(emitted.has_value()) << emitted.error().text();
    ASSERT_EQ(encoded(state), *emitted);
  }
}

TEST(EncodeLastTrigger, SameTextWhateverOrderTheNamesWereRead) {
  // 123, 1e3 and 09 each come before the next in a cycle.
  std::vector<std::string> lines = {"123: {}", "1e3: {}", "09: {}", "B: {}", "\"0\": {}"};
  std::sort(lines.begin(), lines.end());
  std::string first;
  do {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    auto state = decodeLastTrigger(text);
    ASSERT_TRUE(state.has_value()) << state.error().text();
    const std::string written = encoded(*state);
    if (first.empty()) first = written;
    EXPECT_EQ(written, first);
  } while (std::next_permutation(lines.begin(), lines.end()));
}

// A private folder for the state file of one test.
class WriteLastTriggerTest : public ::testing::Test {
 protected:
  const test::Umask umask_{027};  // as the command sets it
  const test::TempDir tmp_;
  const std::string path_ = tmp_.file("last_trigger.yaml");
};

TEST_F(WriteLastTriggerTest, FailedWriteKeepsTheOldFileWhole) {
  const std::string old = "OLD:\n  ADMIN: 1\n";
  test::writeFile(path_, old);
  // A file size limit makes the write fail part-way, like a full disk does.
  lastTrigger big;
  for (int i = 0; i < 2000; ++i)
    big[fmt::format("EVENT_{}", i)].emplace()["ADMIN"] = i;
  const auto written = [&] {
    const test::FileSizeLimit limit(4096);
    return writeLastTrigger(path_, big);
  }();

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "yaml: write error: write " + path_ + ": file too large");
  EXPECT_EQ(test::readFile(path_), old);
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"last_trigger.yaml"});
}

// What a crash left after the content (zeros, a part of a journal's first line), which the read
// found, goes with the next store: a rewrite in place cuts it away before its journal, so that
// the file reads as the old state until the commit (both readers) and holds the old content alone
// when the store is given up, or the new one once it is committed.
TEST_F(WriteLastTriggerTest, ARewriteInPlaceRemovesWhatACrashLeftAfterTheContent) {
  const std::string old = "OLD:\n  ADMIN: 1\n";
  const lastTrigger oldState = {{"OLD", targetTimes{{"ADMIN", 1}}}};
  const lastTrigger next = {{"E", targetTimes{{"ADMIN", 2}}}};
  const std::string other = tmp_.file("second-link");
  for (const std::string& left :
       {std::string(5000, '\0'), "\n# event-triggerer journal 2:" + std::string(300, '\0')}) {
    for (const bool commit : {false, true}) {
      ::unlink(path_.c_str());
      ::unlink(other.c_str());
      test::writeFile(path_, old + left, 0600);
      ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);  // rewritten in place
      Result<StoredState> read = readLastTrigger(path_);
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_TRUE(read->leftoverAt.has_value());
      {
        Result<PreparedReplacement> store = prepareStore(*read, next, StateLock{});
        ASSERT_TRUE(store.has_value()) << store.error().text();
        Result<StoredState> during = readLastTrigger(path_);
        ASSERT_TRUE(during.has_value()) << during.error().text();
        EXPECT_EQ(during->state, oldState);
        Result<std::optional<StoredState>> look = readLastTriggerIfPresent(path_);
        ASSERT_TRUE(look.has_value() && look->has_value()) << commit;
        EXPECT_EQ((*look)->state, oldState);
        if (commit) {
          ASSERT_TRUE(store->commit().has_value());
        }
      }
      EXPECT_EQ(test::readFile(path_), commit ? encoded(next) : old) << commit;
    }
  }
}

// The store of a state in the locked folder flushes that folder through the descriptor that the
// lock holds open, and locked; one behind a link into another folder opens that folder itself,
// and closes it again.
TEST_F(WriteLastTriggerTest, StoreFlushesTheLockedFolderThroughTheLock) {
  const std::string elsewhere = tmp_.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  test::writeFile(elsewhere + "/state.yaml", "OLD: {}\n", 0600);
  ASSERT_EQ(::symlink((elsewhere + "/state.yaml").c_str(), tmp_.file("linked.yaml").c_str()), 0);
  test::writeFile(path_, "OLD: {}\n", 0600);
  const std::string lockFile = tmp_.file(".last_trigger.yaml.lock");
  const Result<StateLock> lock =
      lockState({.dir = tmp_.path(), .file = lockFile, .proc = "/proc"}, 1'000'000'000);
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  const lastTrigger state = {{"E", targetTimes{{"ADMIN", 1}}}};
  const size_t open = test::entries("/proc/self/fd").size();
  for (const auto& [path, folderOpened] :
       {std::pair{path_, false}, {tmp_.file("linked.yaml"), true}}) {
    Result<StoredState> read = readLastTrigger(path);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    {
      Result<PreparedReplacement> store = prepareStore(*read, state, *lock);
      ASSERT_TRUE(store.has_value()) << store.error().text();
      EXPECT_EQ(test::entries("/proc/self/fd").size(), open + (folderOpened ? 1 : 0)) << path;
      ASSERT_TRUE(store->commit()) << path;
    }
    EXPECT_EQ(test::readFile(path), "E:\n  ADMIN: 1\n");
    EXPECT_EQ(test::entries("/proc/self/fd").size(), open) << path;
    // The lock is held still: another open of the folder cannot take it.
    const int other = ::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << path;
    ::close(other);
  }
  ::close(lock->folder);
  ::close(lock->file);
}

}  // namespace
}  // namespace et
