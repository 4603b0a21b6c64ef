// Test support: a user that a test runs a process as, beside the root that runs the test: a
// reader of the state (a member of its group), or another user altogether.
#pragma once

#include <sys/types.h>

#include <vector>

namespace et::test {

// All three 0, as a User is by default: the test's own user, unchanged.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups = {};  // the supplementary groups
};

// Debian's group for system monitoring, which the status program's manual lets read the state.
inline constexpr gid_t kAdmGroup = 4;

// A member of that group with no name on the host, and a user of no group of the state's.
inline const User kMonitorsMember = {.uid = 64101, .gid = 64101, .groups = {kAdmGroup}};
inline const User kOtherUser = {.uid = 64102, .gid = 64102};

}  // namespace et::test
