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

// Fills the distribution fields of `os` from the text of an os-release file.
void parseOsRelease(std::string_view text, OsInfo& os);

}  // namespace reporter
