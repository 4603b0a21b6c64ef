// The status program's fixed values; those it shares with the command's timer (how old a store
// or how long a due pair may be) are the command's (event-triggerer/constants.h).
#pragma once

#include <cstdint>
#include <string_view>

#ifndef ET_INSTALLED_COMMAND
#error "ET_INSTALLED_COMMAND must be defined by the build (where the command is installed)"
#endif

namespace et {

// How long a check may take before it ends with UNKNOWN (-t), as monitoring plugins do by
// default. A check reads two small files; the largest states take a second or two.
inline constexpr int64_t kCheckTimeoutSec = 10;

// The program's own file, whose status change time tells when it was installed: the package
// puts it in place, and nothing but an install or an upgrade changes it.
inline constexpr std::string_view kInstalledProgramPath = "/proc/self/exe";

// The command as this build installs it (/usr/sbin/event-triggerer in the packages), whose build
// id --version shows: the id that the command's crash reports carry as its code id.
inline constexpr std::string_view kInstalledCommandPath = ET_INSTALLED_COMMAND;

}  // namespace et
