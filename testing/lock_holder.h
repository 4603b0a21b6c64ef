// Test support: a lock held by a process of its own, as a stuck run, a run of an earlier
// release or a reader of the state would hold it. A child takes on a user's identity, opens a
// path as that user and holds an exclusive flock(2) lock on it until the holder goes. What the
// child opens must be reachable by that user (the folders above it searchable).
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/identity.h"

namespace et::test {

class LockHolder {
 public:
  // Holds the lock on `path` as `user` (by default as this process's own user, whatever it is).
  // Throws, naming the path, when the child cannot open the path or the lock is taken already.
  explicit LockHolder(const std::string& path, const User& user = {});
  ~LockHolder();  // the child killed and reaped: the lock is free again
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The error number with which opening `path` for reading fails for `user`; 0 when it opens.
int openErrorAs(const std::string& path, const User& user);

}  // namespace et::test
