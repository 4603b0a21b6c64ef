// The run's debug lines: written through the process logger when DEBUG turned them on, and
// formatted only then, so that a run without them formats nothing.
#pragma once

#include <utility>

#include "event-triggerer/settings.h"
#include "fmt/format.h"
#include "log/logger.h"

namespace et {

template <typename... Args>
void debugLine(const RunSettings& settings, fmt::format_string<Args...> format, Args&&... args) {
  if (settings.debugLogging) logger::print(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace et
