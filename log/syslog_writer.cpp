#include "log/syslog_writer.h"

#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/deadline_poll.h"
#include "base/local_time.h"
#include "base/retry.h"
#include "base/system_text.h"
#include "base/unix_address.h"

namespace et {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The process id for a line. Asking the system costs a system call per line, about half the
// cost of the send itself; the id only ever changes in the child of a fork, where the handler
// below refreshes it before the child runs on.
std::atomic<pid_t> knownPid{0};
void refreshPid() {
  knownPid.store(::getpid(), std::memory_order_relaxed);
}
pid_t currentPid() {
  static const bool followsForks =
      (refreshPid(), ::pthread_atfork(nullptr, nullptr, refreshPid) == 0);
  return followsForks ? knownPid.load(std::memory_order_relaxed) : ::getpid();
}

}  // namespace

int dialUnix(int type, std::string_view path) {
  // Connecting to a logger's socket never waits, so one that is not connected at once is
  // none.
  const Result<UnixSocket> c = connectUnix(path, type, ENAMETOOLONG);
  if (!c) {
    errno = c.error().errnum();
    return -1;
  }
  if (c->inProgress) {
    ::close(c->fd);
    errno = EAGAIN;
    return -1;
  }
  return c->fd;
}

void appendSyslogLine(fmt::memory_buffer& out, int priority, const tm& local, std::string_view tag,
                      pid_t pid, std::string_view text) {
  const std::string_view month =
      local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???";
  fmt::format_to(std::back_inserter(out), "<{}>{} {:2} {:02}:{:02}:{:02} {}[{}]: ", priority, month,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, tag, pid);
  out.append(text);
  if (text.empty() || text.back() != '\n') out.push_back('\n');
}

Result<std::unique_ptr<SyslogWriter>> SyslogWriter::open(int priority, std::string_view tag,
                                                         std::span<const std::string_view> paths,
                                                         Dialer dial, Clock clock,
                                                         int64_t waitBudgetNs) {
  std::unique_ptr<SyslogWriter> writer(
      new SyslogWriter(priority, tag, paths, dial, clock, waitBudgetNs));
  {
    std::lock_guard hold(writer->lock_);
    if (Status found = writer->search(); !found) return fail(found.error());
  }
  return writer;
}

SyslogWriter::SyslogWriter(int priority, std::string_view tag,
                           std::span<const std::string_view> paths, Dialer dial, Clock clock,
                           int64_t waitBudgetNs)
    : priority_(priority),
      tag_(tag),
      paths_(paths),
      dial_(dial),
      clock_(clock),
      waitBudgetNs_(waitBudgetNs) {}

SyslogWriter::~SyslogWriter() {
  disconnect();
}

Result<size_t> SyslogWriter::write(std::string_view text) {
  std::lock_guard hold(lock_);
  if (fd_ >= 0) {
    if (Result<size_t> sent = sendOnce(text)) return sent;
    disconnect();
  }
  if (waitBudgetNs_ <= 0) return fail("the system logger has stopped reading");
  if (Status found = search(); !found) return fail(found.error());
  return sendOnce(text);
}

Status SyslogWriter::search() {
  // A path that leads to nothing (ENOENT, ENOTDIR) refuses a stream as it refused the datagram,
  // so it is not dialled a second time: on a host where no logger listens, a search costs half
  // the attempts, and finds what the whole order would have found.
  uint64_t leadsNowhere = 0;  // bit i: paths_[i], for the first 64
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (size_t i = 0; i < paths_.size(); ++i) {
      const uint64_t bit = i < 64 ? uint64_t{1} << i : 0;
      if ((leadsNowhere & bit) != 0) continue;
      const int fd = dial_(type, paths_[i]);
      if (fd >= 0) {
        fd_ = fd;
        return {};
      }
      if (errno == ENOENT || errno == ENOTDIR) leadsNowhere |= bit;
    }
  }
  return fail("Unix syslog delivery error");
}

Result<size_t> SyslogWriter::sendOnce(std::string_view text) {
  // Every line carries the writer's own severity, so its priority is the writer's.
  line_.clear();
  appendSyslogLine(line_, priority_, localTime(clock_().sec), tag_, currentPid(), text);
  // A peer that closed a stream must come back as an error here, not as SIGPIPE. A datagram
  // too long for the socket fails whole; it is never cut. A stream may take part of a line;
  // the rest follows when there is room.
  std::string_view rest(line_.data(), line_.size());
  while (!rest.empty()) {
    const ssize_t sent = retryOnInterrupt(
        [&] { return ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent >= 0) {
      rest.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !awaitRoom()) {
      return fail(systemError("send to the system logger", errno));
    }
  }
  return line_.size();
}

bool SyslogWriter::awaitRoom() {
  if (waitBudgetNs_ <= 0) return false;
  pollfd room{.fd = fd_, .events = POLLOUT, .revents = 0};
  const int64_t start = monotonicNs();
  const int ready = pollUntil(&room, 1, start + waitBudgetNs_);
  waitBudgetNs_ -= monotonicNs() - start;
  if (ready == 0) {
    errno = EAGAIN;
    waitBudgetNs_ = 0;
    return false;
  }
  return true;
}

void SyslogWriter::disconnect() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace et
