// Writing a whole buffer to a descriptor: the loop that every writer of a file or a socket
// needs, going on after a short write, a signal, or (on a non-blocking descriptor) a full
// buffer, for as long as the other end takes to make room.
#pragma once

#include <cstdint>
#include <string_view>

namespace et {

// write(2) until every byte of `data` is written. 0, or the error number of the write that
// failed.
int writeAll(int fd, std::string_view data);

// pwrite(2) until every byte of `data` is written at `offset` on. 0, or the error number.
int pwriteAll(int fd, std::string_view data, uint64_t offset);

// The same through send(2) with MSG_NOSIGNAL, for a socket: a peer that has gone gives EPIPE
// instead of ending the process with SIGPIPE.
int sendAll(int fd, std::string_view data);

}  // namespace et
