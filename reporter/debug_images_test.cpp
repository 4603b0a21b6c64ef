/*
 * Checks loadedImages against this test process. The image holding programPath() is the program,
 * with a build id of 40 lowercase hex digits; the image holding gnu_get_libc_version is libc, with
 * some build id. Every image starts on a page boundary and has a nonzero size.
 */
#include "reporter/debug_images.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "testing/pattern.h"

namespace reporter {
namespace {

const DebugImage* imageHolding(const std::vector<DebugImage>& images, uintptr_t address) {
  for (const DebugImage& image : images) {
    if (address >= image.imageAddress && address < image.imageAddress + image.imageSize) {
      return &image;
    }
  }
  return nullptr;
}

TEST(DebugImages, ListTheProgramAndItsLibrariesWithTheirBuildIds) {
  const std::string program = programPath();
  const std::vector<DebugImage> images = loadedImages(program);

  const DebugImage* own = imageHolding(images, reinterpret_cast<uintptr_t>(&programPath));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->codeFile, program);
  // Forty hex digits is a 20-byte id.
  EXPECT_TRUE(et::test::matchesWhole(own->buildId, "[0-9a-f]{40}")) << own->buildId;

  const DebugImage* libc =
      imageHolding(images, reinterpret_cast<uintptr_t>(&::gnu_get_libc_version));
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc->codeFile.find("libc.so"), std::string::npos);
  // Only the presence of libc's id is checked, not its length.
  EXPECT_FALSE(libc->buildId.empty());

  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (const DebugImage& image : images) {
    EXPECT_EQ(image.imageAddress % page, 0u) << image.codeFile;
    EXPECT_GT(image.imageSize, 0u) << image.codeFile;
  }
}

}  // namespace
}  // namespace reporter
