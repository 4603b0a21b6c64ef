// The text by which an error number reaches a user: the system's description of it with the
// first letter in lower case ("no such file or directory"), or "errno N" when the system has
// no description for N.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

std::string systemText(int errnum);

// "<what>: <system text>", the usual shape of a failed system call: "open /x: permission denied".
// The error carries `errnum`.
inline Error systemError(std::string_view what, int errnum) {
  return Error(systemText(errnum), errnum).within(what);
}

}  // namespace et
