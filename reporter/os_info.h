// The operating system a report comes from: the kernel from uname, the distribution from an
// os-release file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "reporter/event.h"

namespace reporter {

// uname, plus ID, VERSION_ID and PRETTY_NAME from the first readable file of `osReleasePaths`.
OsInfo readOsInfo(std::span<const char* const> osReleasePaths);

// Fills the kernel fields of `os` from uname's texts: the version number that begins the
// release, the rest of the release as the build, and all four as the kernel version.
void setKernel(OsInfo& os, std::string_view sysname, std::string_view release,
               std::string_view version, std::string_view machine);

// Fills the distribution fields of `os` from the text of an os-release file.
void parseOsRelease(std::string_view text, OsInfo& os);

}  // namespace reporter
