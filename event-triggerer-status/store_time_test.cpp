#include "event-triggerer-status/store_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/journal_testing.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

std::optional<int64_t> birthOf(const std::string& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_BTIME) == 0 || st.stx_btime.tv_sec <= 0) return std::nullopt;
  return st.stx_btime.tv_sec;
}

// The store time is that of the file read: its modification time.
TEST(StoreTime, ReadsTheStoreTimeOfTheFileItReads) {
  const et::test::TempDir dir;
  const std::string path = dir.write("last_trigger.yaml", "SCRIPT_BLOCKED: {ADMIN: 5}\n");
  const timespec stored[2] = {{1'600'000'000, 0}, {1'600'000'000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stored, 0), 0);
  Result<StateRead> read = readStateAndStoreTime(path, dir.file("no-program"));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->state.has_value());
  EXPECT_EQ(read->state->at("SCRIPT_BLOCKED")->at("ADMIN"), 5);
  EXPECT_EQ(read->store.stored, 1'600'000'000);
  EXPECT_EQ(read->store.noStateSince, std::nullopt);
  EXPECT_EQ(read->store.folderChanged, std::nullopt);

  const std::string noFolder = dir.file("gone/last_trigger.yaml");
  read = readStateAndStoreTime(noFolder, dir.file("no-program"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), readLastTriggerIfPresent(noFolder).error().text());
}

// Without a state file, no run has stored one since its folder was made: other files written
// into the folder, which change its modification time, do not move that.
TEST(StoreTime, NoStateSinceTheFolderWasMade) {
  const et::test::TempDir dir;
  const std::optional<int64_t> born = birthOf(dir.path());
  if (!born) GTEST_SKIP() << "the file system of " << dir.path() << " keeps no birth times";
  dir.write("backup.yaml", "{}\n");
  const timespec changed[2] = {{*born + 100, 0}, {*born + 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), changed, 0), 0);
  const Result<StateRead> read =
      readStateAndStoreTime(dir.file("last_trigger.yaml"), dir.file("no-program"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->state.has_value());
  EXPECT_EQ(read->store.stored, std::nullopt);
  EXPECT_EQ(read->store.noStateSince, born);
  EXPECT_EQ(read->store.noStateSource, NoStateSince::FolderBirth);
  EXPECT_EQ(read->store.folderChanged, *born + 100);
}

// Where the folder's file system keeps no birth time (procfs here), the program's install
// stands in: its file's status change time, which only an install or an upgrade moves.
TEST(StoreTime, NoStateSinceTheProgramWasInstalled) {
  const et::test::TempDir dir;
  const std::string program = dir.write("program", "");
  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  ASSERT_EQ(birthOf("/proc"), std::nullopt);
  Result<StateRead> read = readStateAndStoreTime("/proc/no_such_state.yaml", program);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->state.has_value());
  EXPECT_EQ(read->store.noStateSince, st.st_ctim.tv_sec);
  EXPECT_EQ(read->store.noStateSource, NoStateSince::ProgramInstall);
  // Neither known: nothing tells when runs last stored.
  read = readStateAndStoreTime("/proc/no_such_state.yaml", dir.file("no-program"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->store.noStateSince, std::nullopt);
}

// Every store writes a document: an empty state file (made before any run by an operator who
// lets a group read it, or by the read of a run that then failed), or one that holds nothing but
// a journal that no store completed, is no store. No run has stored one since it was made, or
// since the program was installed when that came later. A file that holds a document, even
// "{}", is a store.
TEST(StoreTime, AnEmptyStateFileIsNoStore) {
  const et::test::TempDir dir;
  const std::string program = dir.write("program", "");
  struct stat installed;
  ASSERT_EQ(::stat(program.c_str(), &installed), 0);
  const int64_t after = installed.st_ctim.tv_sec + 100;
  const struct {
    const char* what;
    std::string text;
    int64_t modified;
    std::optional<int64_t> stored;  // nothing: no store
    int64_t noStateSince;
    NoStateSince source;
  } cases[] = {
      {"empty", "", after, std::nullopt, after, NoStateSince::StateFileMade},
      {"empty, made before the install", "", after - 1000, std::nullopt, installed.st_ctim.tv_sec,
       NoStateSince::ProgramInstall},
      {"a journal no store completed", test::preparedFile("", "A: {}\n", {after, 0}), after + 5,
       std::nullopt, after, NoStateSince::StateFileMade},
      {"the empty state", "{}\n", after, after, 0, NoStateSince::FolderBirth},
      {"a journal after a content", test::preparedFile("{}\n", "A: {}\n", {after, 0}), after + 5,
       after, 0, NoStateSince::FolderBirth},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("last_trigger.yaml", c.text);
    const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const Result<StateRead> read = readStateAndStoreTime(path, program);
    ASSERT_TRUE(read) << c.what << ": " << read.error().text();
    ASSERT_TRUE(read->state.has_value()) << c.what;
    EXPECT_TRUE(read->state->empty()) << c.what;
    EXPECT_EQ(read->store.stored, c.stored) << c.what;
    if (c.stored) {
      EXPECT_EQ(read->store.noStateSince, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(read->store.noStateSince, c.noStateSince) << c.what;
      EXPECT_EQ(read->store.noStateSource, c.source) << c.what;
    }
    EXPECT_EQ(read->store.folderChanged, std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace et
