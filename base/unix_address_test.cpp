/*
 * Checks the boundary of unixAddress: the longest path that fits with its NUL, and one byte more.
 */
#include "base/unix_address.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>

namespace et {
namespace {

TEST(UnixAddress, TheLongestPathThatFitsAndOneByteMore) {
  const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'a');  // and its NUL
  const Result<UnixAddress> fits = unixAddress(longest);
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->address.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(fits->address.sun_path), longest);
  // The length is the offset of sun_path plus the path plus one for its NUL.
  EXPECT_EQ(fits->length, offsetof(sockaddr_un, sun_path) + longest.size() + 1);

  const Result<UnixAddress> tooLong = unixAddress(longest + "a");
  ASSERT_FALSE(tooLong);
  // The failure names the whole path that was asked for.
  EXPECT_EQ(tooLong.error().text(), "unix address " + longest + "a: file name too long");
  EXPECT_EQ(tooLong.error().errnum(), ENAMETOOLONG);
}

}  // namespace
}  // namespace et
