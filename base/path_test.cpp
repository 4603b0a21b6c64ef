#include "base/path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace et {
namespace {

TEST(Path, SplitsAtTheLastSlashAndTidiesNothing) {
  struct Case {
    std::string_view path, dir, base;
  } cases[] = {
      {"/var/lib/state.yaml", "/var/lib", "state.yaml"},
      {"a/b", "a", "b"},
      {"/b", "/", "b"},
      {"b", ".", "b"},
      {"", ".", ""},
      {"/", "/", ""},
      {"//b", "/", "b"},
      {"a//b", "a/", "b"},  // dirname(3) would give "a"
      {"a/b/", "a/b", ""},  // dirname(3) would give "a", basename(3) "b"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dirName(c.path), c.dir) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace et
