/*
 * Checks that systemText lower-cases the first letter of the system's description unless two
 * capitals open it, that it falls back to "errno N" when there is none, and that systemError and
 * Error::within join their parts with ": " while keeping the error number.
 */
#include "base/system_text.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace et {
namespace {

TEST(SystemText, DescriptionsInLowerCase) {
  struct Case {
    int errnum;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ECONNREFUSED, "connection refused"},
      {EAGAIN, "resource temporarily unavailable"},
      {EPROTOTYPE, "protocol wrong type for socket"},
      {EMFILE, "too many open files"},
      {EPIPE, "broken pipe"},
      {ENOSPC, "no space left on device"},
      {EISDIR, "is a directory"},
      // A description that opens with two capitals keeps them.
      {EDOTDOT, "RFS specific error"},
  };
  // The number is printed on failure, since the text alone does not say which case it was.
  for (const Case& c : cases)
    EXPECT_EQ(systemText(c.errnum), c.text) << c.errnum;
}

TEST(SystemText, UnknownNumbers) {
  // Zero has a description, which is lowered like any other; 4095 and -3 have none and fall back
  // to "errno N".
  EXPECT_EQ(systemText(0), "success");
  EXPECT_EQ(systemText(4095), "errno 4095");
  EXPECT_EQ(systemText(-3), "errno -3");
}

TEST(SystemText, ComposedErrors) {
  EXPECT_EQ(systemError("open /x", ENOENT).text(), "open /x: no such file or directory");
  // Each within puts its text in front, so the last one called comes first.
  EXPECT_EQ(Error("cause").within("outer").within("top").text(), "top: outer: cause");
}

TEST(SystemText, TheErrorNumberTravelsWithTheError) {
  EXPECT_EQ(systemError("open /x", ENOENT).errnum(), ENOENT);
  EXPECT_EQ(systemError("open /x", ENOENT).within("read the rules").errnum(), ENOENT);
  // An Error made without a number carries zero, and within keeps it.
  EXPECT_EQ(Error("not a system call's").within("outer").errnum(), 0);
}

}  // namespace
}  // namespace et
