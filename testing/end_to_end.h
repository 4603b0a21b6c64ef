// Test support: the fixture of an end-to-end test: a Sandbox (testing/sandbox.h) for the test's
// runs of the installed programs, and a skip where the test does not run as root, which its
// private mount namespace needs.
// `Base` is ::testing::Test, or ::testing::TestWithParam<T> for a parameterised suite; a
// derived SetUp calls EndToEnd::SetUp first and returns when IsSkipped().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/sandbox.h"

namespace et::test {

template <typename Base = ::testing::Test>
class EndToEnd : public Base {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "end-to-end runs need root for the mount namespace";
  }

  Sandbox box;
};

using EndToEndTest = EndToEnd<>;

}  // namespace et::test
