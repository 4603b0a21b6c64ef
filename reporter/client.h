// The error-reporting client's queue and its one worker thread. A successful start() leaves the
// worker running; the process-wide client is never destroyed, so the worker is never joined
// and ends with the process. Each queued crash is turned into a report and delivered on the
// worker by `deliver`; the crashing thread only queues and waits.
//
// capture() and flush() are async-signal-safe: they write to and poll pipes and read the
// monotonic clock, nothing else, so the signal handler may call them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "reporter/crash_record.h"

namespace reporter {

class Client {
 public:
  // Runs on the worker thread, once per queued record; must not throw.
  using Deliver = std::function<void(const CrashRecord&)>;

  static et::Result<std::unique_ptr<Client>> start(Deliver deliver);

  // Closes the queue and waits for the worker; only tests destroy a client.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The record that a crash is written into. One per client, allocated at start so that a
  // signal handler never allocates.
  CrashRecord& record() { return record_; }

  // Queues `record` for delivery and returns without waiting; false when it could not be
  // queued. The record must stay untouched until flush() has seen it answered.
  bool capture(const CrashRecord& record);

  // Returns true once every queued record has been delivered (or given up on) by the worker,
  // false when `timeoutNs` passed first.
  bool flush(int64_t timeoutNs);

 private:
  Client(Deliver deliver, int requestRead, int requestWrite, int answerRead, int answerWrite);
  static void* runWorker(void* self);
  void work();

  Deliver deliver_;
  int requestRead_, requestWrite_, answerRead_, answerWrite_;
  pthread_t worker_{};
  bool workerStarted_ = false;
  std::atomic<uint32_t> queued_{0};
  std::atomic<uint32_t> answered_{0};
  CrashRecord record_;
};

}  // namespace reporter
