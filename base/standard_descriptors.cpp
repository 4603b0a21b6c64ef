#include "base/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace et {
namespace {

bool isClosed(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

void openClosedStandardDescriptors() {
  // One poll(2) tells of all three at once (a closed one is POLLNVAL; with no events asked for
  // and no wait it touches nothing else); where it fails, each is asked on its own.
  pollfd standard[3] = {{.fd = 0, .events = 0, .revents = 0},
                        {.fd = 1, .events = 0, .revents = 0},
                        {.fd = 2, .events = 0, .revents = 0}};
  const bool polled = ::poll(standard, 3, 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (polled ? (standard[fd].revents & POLLNVAL) == 0 : !isClosed(fd)) continue;
    // open(2) takes the lowest free number, which is this one: those below it are open. Not
    // close-on-exec, as a standard descriptor is not.
    int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace et
