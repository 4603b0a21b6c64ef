#include "event-triggerer/unix_stream.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/deadline_poll.h"
#include "base/error.h"
#include "base/system_text.h"
#include "base/unix_address.h"
#include "base/write_all.h"

namespace et {
namespace {

Error dialError(std::string_view path, std::string_view step, int errnum) {
  std::string what = "dial unix ";
  what.append(path).append(": ").append(step);
  return systemError(what, errnum);
}

// The far end as the system reports it: the path the service bound its socket to. When the
// system has no name for it, the path we dialled is the best account of it.
std::string peerName(int fd, std::string_view dialled) {
  sockaddr_un peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return std::string(dialled);
  }
  const size_t offset = offsetof(sockaddr_un, sun_path);
  if (length <= offset || peer.sun_path[0] == '\0') return std::string(dialled);
  const size_t room = std::min<size_t>(length - offset, sizeof peer.sun_path);
  return std::string(peer.sun_path, strnlen(peer.sun_path, room));
}

}  // namespace

Status awaitConnect(int fd, std::string_view path, int64_t deadlineNs) {
  pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
  const int ready = pollUntil(&waiting, 1, deadlineNs);
  if (ready == 0) return fail("dial unix " + std::string(path) + ": i/o timeout");
  if (ready < 0) return fail(dialError(path, "connect", errno));
  int err = 0;
  socklen_t length = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
  if (err != 0) return fail(dialError(path, "connect", err));
  return {};
}

Result<UnixStream> UnixStream::dial(std::string_view path, int64_t deadlineNs) {
  // Non-blocking, so that a connect that cannot finish at once can be waited for with a limit,
  // and so can the write.
  const Result<UnixSocket> c = connectUnix(path, SOCK_STREAM, EINVAL);
  if (!c) return fail(c.error().within("dial unix " + std::string(path)));
  UnixStream stream(c->fd, path);
  if (c->inProgress) {
    if (Status done = awaitConnect(c->fd, path, deadlineNs); !done) return fail(done.error());
  }
  return stream;
}

UnixStream::UnixStream(UnixStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

UnixStream::~UnixStream() {
  // Nothing useful can be done about a failed close; the frame has already gone or failed.
  if (fd_ >= 0) close(fd_);
}

Status UnixStream::writeAll(std::string_view data, int64_t deadlineNs) {
  // The socket stays non-blocking from the dial, so that a peer that stops reading makes the
  // write wait for room only until the deadline. A peer that has gone gives EPIPE, never
  // SIGPIPE.
  if (Status sent = sendAll(fd_, data, deadlineNs); !sent) {
    return fail(sent.error().within("write unix @->" + peerName(fd_, path_)));
  }
  return {};
}

Status sendOverUnixStream(std::string_view path, std::string_view data, int64_t timeoutNs) {
  const int64_t deadline = monotonicNs() + timeoutNs;
  Result<UnixStream> stream = UnixStream::dial(path, deadline);
  if (!stream) return fail(stream.error());
  return stream->writeAll(data, deadline);
}

}  // namespace et
