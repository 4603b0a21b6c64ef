#include "event-triggerer/state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <string>

namespace et {

void lockStateDir(std::string_view dir) {
  // The descriptor stays open, and with it the lock, until the process ends; O_CLOEXEC keeps it
  // out of any child.
  const int fd = ::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace et
