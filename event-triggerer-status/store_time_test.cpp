#include "event-triggerer-status/store_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event-triggerer-status/report_testing.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

using namespace status_test;

// The store time is that of the file read: its modification time, or for a missing one the
// last change of its folder.
TEST(StoreTime, ReadsTheStoreTimeOfTheFileItReads) {
  const et::test::TempDir dir;
  const std::string path = dir.write("last_trigger.yaml", "SCRIPT_BLOCKED: {ADMIN: 5}\n");
  const timespec stored[2] = {{1'600'000'000, 0}, {1'600'000'000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stored, 0), 0);
  Result<StateRead> read = readStateAndStoreTime(path);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->state.has_value());
  EXPECT_EQ(read->state->at("SCRIPT_BLOCKED")->at("ADMIN"), 5);
  EXPECT_EQ(read->store.stored, 1'600'000'000);
  EXPECT_EQ(read->store.folderChanged, std::nullopt);

  const timespec changed[2] = {{1'600'000'100, 0}, {1'600'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), changed, 0), 0);
  read = readStateAndStoreTime(dir.file("missing.yaml"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->state.has_value());
  EXPECT_EQ(read->store.stored, std::nullopt);
  EXPECT_EQ(read->store.folderChanged, 1'600'000'100);

  const std::string noFolder = dir.file("gone/last_trigger.yaml");
  read = readStateAndStoreTime(noFolder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), readLastTriggerIfPresent(noFolder).error().text());
}

}  // namespace
}  // namespace et
