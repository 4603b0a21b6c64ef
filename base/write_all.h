// Writing a whole buffer to a descriptor: the loop that every writer of a file or a socket
// needs, going on after a short write, a signal, or (on a non-blocking descriptor) a full
// buffer, for as long as the other end takes to make room, or until a deadline.
//
// A failure reads "write: <system text>" whichever call failed (write(2), pwrite(2), send(2) or
// the wait for room), and carries its error number; the caller says what was being written. A
// deadline that passes first reads "i/o timeout", with ETIMEDOUT.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace et {

// write(2) until every byte of `data` is written.
Status writeAll(int fd, std::string_view data);

// pwrite(2) until every byte of `data` is written at `offset` on.
Status pwriteAll(int fd, std::string_view data, uint64_t offset);

// The same through send(2) with MSG_NOSIGNAL, for a socket: a peer that has gone gives EPIPE
// instead of ending the process with SIGPIPE. On a non-blocking socket the waits for room end at
// `deadlineNs` on the monotonic clock (monotonicNs): a peer that has not taken the rest by then
// fails it with the time-out.
Status sendAll(int fd, std::string_view data, int64_t deadlineNs);

}  // namespace et
