// Who holds a flock(2) lock on a file, for a run that finds the state folder's lock taken: the
// kernel's table of locks (<proc>/locks) names the process that took each lock, and that
// process's status (<proc>/<pid>/status) the user it runs as. A run of a release that locked
// the folder runs as the runs' own user; a reader of the state (a member of the folder's group)
// runs as another, or cannot be seen at all (a service's ProtectProc=invisible hides the
// processes of other users).
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace et {

// What the table tells of a lock's holders.
enum class LockHolders {
  OwnUser,     // one of them runs as the user asked about, by its real and its effective ID
  OtherUsers,  // each runs as another user, cannot be seen, or has ended; or none is named
  Unknown,     // the table cannot be read
};

// The holders of flock(2) locks on the file whose inode number is `inode`, from the table of
// locks under `proc` (the command passes "/proc"), judged against the user `uid`; the process
// `self`, which asks because it could not take the lock, is none of them, whatever a process
// that ended and left it its number held. A lock is named by the process that took it, which
// may have ended and left the lock to another that shares the file (`exec 9<dir; flock 9`):
// the table names the number of the one that ended or, read in a PID namespace below the
// system's (a container), leaves the lock out. Either way the taker is no process that still
// runs as `uid`. The file is known by its inode number alone: the device that the table names
// is its file system's own, which is not the one that stat(2) gives on every file system (btrfs
// gives a subvolume's). A lock on a file of the same number elsewhere can only add a holder, so
// that the answer may be OwnUser where it would have been OtherUsers, never the other way round.
LockHolders flockHoldersOf(std::string_view proc, ino_t inode, uid_t uid, pid_t self);

// The processes that `table`, the text of /proc/locks, names as holders of flock(2) locks on
// the inode `inode`, in its order; a process waiting for such a lock holds none.
std::vector<pid_t> flockHolders(std::string_view table, ino_t inode);

}  // namespace et
