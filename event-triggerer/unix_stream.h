// A client connection to a local Unix-domain stream socket: connect and write a whole buffer
// within one time limit, close. Failures carry the texts the user sees, "dial unix <path>: ..."
// and "write unix @-><far end>: write: ..." (or "...: i/o timeout" when the limit passes). A
// write to a closed peer is an error, never SIGPIPE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// One connection; the holder owns the descriptor and closes it when it goes.
class UnixStream {
 public:
  // Connects to the socket at `path` by `deadlineNs` on the monotonic clock (monotonicNs). An
  // attempt the system answers at once (a refusal, a full queue of pending connections) fails
  // at once, and only one that it reports as in progress is waited for.
  static Result<UnixStream> dial(std::string_view path, int64_t deadlineNs);

  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;
  ~UnixStream();

  // Writes every byte of `data`, waiting for the peer to make room until `deadlineNs`.
  Status writeAll(std::string_view data, int64_t deadlineNs);

 private:
  UnixStream(int fd, std::string_view path) : fd_(fd), path_(path) {}

  int fd_;
  std::string path_;  // as dialled, for error texts
};

// Waits until the connect in progress on `fd` has finished, at the latest until `deadlineNs`
// on CLOCK_MONOTONIC, and gives its outcome; `path` names the socket in error texts.
Status awaitConnect(int fd, std::string_view path, int64_t deadlineNs);

// Dials `path`, writes `data`, closes: one connection carrying one frame. `timeoutNs` bounds the
// whole of it from the start: creating the socket, connecting and writing.
Status sendOverUnixStream(std::string_view path, std::string_view data, int64_t timeoutNs);

}  // namespace et
