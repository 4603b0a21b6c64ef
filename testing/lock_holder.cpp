#include "testing/lock_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "base/system_text.h"

namespace et::test {
namespace {

// In a child of a process that may have threads: the credentials changed with the system
// calls themselves, which act on the one thread that the child has, not through the C
// library's wrappers, which would signal threads that the child does not have.
bool becomeUser(const User& user) {
  if (user.uid == 0 && user.gid == 0 && user.groups.empty()) return true;
  return ::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) == 0 &&
         ::syscall(SYS_setresgid, user.gid, user.gid, user.gid) == 0 &&
         ::syscall(SYS_setresuid, user.uid, user.uid, user.uid) == 0;
}

// Runs `body` in a child as `user`, which writes its error number (0: done) to the pipe; the
// child goes on to wait when `stay` says so. The child's pid and the number it wrote.
template <typename Body>
std::pair<pid_t, int> inChild(const User& user, bool stay, Body&& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(systemError("pipe", errno).text());
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(systemError("fork", errno).text());
  if (pid == 0) {
    ::close(ends[0]);
    int result = becomeUser(user) ? body() : errno;
    (void)!::write(ends[1], &result, sizeof result);
    if (stay && result == 0) {
      for (;;)
        ::pause();
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  int result = -1;
  const ssize_t got = ::read(ends[0], &result, sizeof result);
  ::close(ends[0]);
  if (got != sizeof result) result = EIO;
  return {pid, result};
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

LockHolder::LockHolder(const std::string& path, const User& user) {
  const auto [pid, error] = inChild(user, true, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  });
  pid_ = pid;
  if (error != 0) {
    reap(pid_);
    throw std::runtime_error(systemError("hold the lock on " + path, error).text());
  }
}

LockHolder::~LockHolder() {
  reap(pid_);
}

int openErrorAs(const std::string& path, const User& user) {
  const auto [pid, error] = inChild(user, false, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
  ::waitpid(pid, nullptr, 0);
  return error;
}

}  // namespace et::test
