/*
 * Delivers crash records on one worker thread fed through a pipe. capture writes only the address
 * of the caller's record into the request pipe. The worker reads each address, calls the deliver
 * callback, then writes one byte to the answer pipe. flush counts those bytes against the number
 * queued, so a record must stay alive until it is answered. Destruction closes the request write
 * end, which ends the worker's reads, and then joins it.
 */
#include "reporter/client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "base/clock.h"
#include "base/deadline_poll.h"
#include "base/retry.h"
#include "base/system_text.h"

namespace reporter {

namespace {

// Reads exactly `size` bytes across short reads and interruptions; false on end of file or error,
// which is how the worker sees the queue closed.
bool readFull(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = et::retryOnInterrupt([&] { return ::read(fd, bytes, size); });
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

et::Result<std::unique_ptr<Client>> Client::start(Deliver deliver) {
  int request[2];
  int answer[2];
  if (::pipe2(request, O_CLOEXEC) != 0) {
    return et::fail(et::systemError("create the report queue", errno));
  }
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    // errno is saved because the close calls below may change it.
    const int error = errno;
    ::close(request[0]);
    ::close(request[1]);
    return et::fail(et::systemError("create the report queue", error));
  }
  // From here the client owns all four descriptors, and its destructor closes them on every return
  // path.
  std::unique_ptr<Client> client(
      new Client(std::move(deliver), request[0], request[1], answer[0], answer[1]));

  // The worker takes no signals: every signal aimed at the process keeps reaching the threads
  // that would have received it without us. The mask is set at creation, so the worker never
  // runs with another.
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_attr_setsigmask_np(&attributes, &all);
  const int created =
      ::pthread_create(&client->worker_, &attributes, &Client::runWorker, client.get());
  ::pthread_attr_destroy(&attributes);
  // The client is destroyed here with workerStarted_ false, so its destructor does not join a
  // thread that never ran.
  if (created != 0) return et::fail(et::systemError("start the report worker", created));
  client->workerStarted_ = true;
  return client;
}

Client::Client(Deliver deliver, int requestRead, int requestWrite, int answerRead, int answerWrite)
    : deliver_(std::move(deliver)),
      requestRead_(requestRead),
      requestWrite_(requestWrite),
      answerRead_(answerRead),
      answerWrite_(answerWrite) {}

Client::~Client() {
  ::close(requestWrite_);
  // The write end is closed first, so the worker drains what is queued, reads end of file and
  // returns, and the join can finish.
  if (workerStarted_) ::pthread_join(worker_, nullptr);
  ::close(requestRead_);
  ::close(answerRead_);
  ::close(answerWrite_);
}

void* Client::runWorker(void* self) {
  static_cast<Client*>(self)->work();
  return nullptr;
}

void Client::work() {
  const CrashRecord* record = nullptr;
  while (readFull(requestRead_, &record, sizeof record)) {
    deliver_(*record);
    // One byte per delivered record; flush counts these bytes.
    const char answered = 1;
    (void)et::retryOnInterrupt([&] { return ::write(answerWrite_, &answered, 1); });
  }
}

bool Client::capture(const CrashRecord& record) {
  const CrashRecord* pointer = &record;
  // A pointer is far below PIPE_BUF, so the write is whole or nothing.
  const ssize_t written =
      et::retryOnInterrupt([&] { return ::write(requestWrite_, &pointer, sizeof pointer); });
  // On a failed write nothing is counted, so flush does not wait for an answer that will never
  // come.
  if (written != static_cast<ssize_t>(sizeof pointer)) return false;
  queued_.fetch_add(1);
  return true;
}

bool Client::flush(int64_t timeoutNs) {
  const int64_t deadline = et::monotonicNs() + timeoutNs;
  // For example, with three captured and two answers read, it keeps polling until the third byte
  // arrives or the deadline passes.
  while (answered_.load() < queued_.load()) {
    pollfd answer{answerRead_, POLLIN, 0};
    // A result of zero is a timeout and a negative one an error; both end the flush unfinished.
    if (et::pollUntil(&answer, 1, deadline) <= 0) return false;
    // One read takes up to 64 answers at once.
    char answers[64];
    const ssize_t n = ::read(answerRead_, answers, sizeof answers);
    if (n > 0) answered_.fetch_add(static_cast<uint32_t>(n));
  }
  return true;
}

}  // namespace reporter
