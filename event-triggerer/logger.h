// The process logger: the one route by which the command's own lines reach people. It starts
// on standard error, each line headed by the local date and time, and after connect() sends
// every line to the local system logger instead. One per process, usable before main starts.
#pragma once

#include <string>
#include <string_view>

namespace et::logger {

// Writes one line. A text that already ends in a line feed gets no second one.
void print(std::string_view text);

// Writes one line, then ends the process with exit status 1 at once, whether or not the line
// was delivered. Nothing else of the run executes after it.
[[noreturn]] void fatal(std::string_view text);

// Connects to the local system logger under `tag`; on failure nothing changes and nothing is
// said. Called once per run.
void connect(std::string_view tag);

// The system-log tag for a program started as `path`: its base name, "/" separated.
std::string tagFromPath(std::string_view path);

}  // namespace et::logger
