// System calls that a signal can cut short (EINTR) are made again, in this one place, instead
// of in a loop of their own at every call: the call's result is the first that is not an
// interruption.
#pragma once

#include <errno.h>

namespace et {

// Calls `call()` again for as long as it returns -1 with errno EINTR; returns its result.
// Only for calls that are safe to repeat as they are: one that waits with a time limit
// recomputes what is left of it instead (poll(2) with a deadline).
template <typename Call>
auto retryOnInterrupt(Call&& call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace et
