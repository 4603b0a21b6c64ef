// How the status program shows names, dates and ages to people: on one line, each name so that
// no two different names look the same, and dates in the local zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "event-triggerer/settings.h"

namespace et {

// Appends `name` as a terminal shows it on one line: control characters and bytes that are not
// UTF-8 as \xNN, a backslash as \\. Returns what it takes on the screen, a column per code point.
size_t appendShown(std::string& out, std::string_view name);

// Appends the local date and time of the Unix seconds `seconds` ("2026-12-16 18:29:37", with
// the zone's name when `withZone`), or "@SECONDS" for a time whose year cannot be shown.
void appendLocalDate(std::string& out, int64_t seconds, bool withZone = false);

// Appends how long ago the Unix seconds `time` were at `now`: "5m ago", or for a time after it
// (a clock set back since) "5m ahead of the clock".
void appendAgo(std::string& out, int64_t now, int64_t time);

// Where the delay came from, as the table's header and a check's settings say it: "the default".
std::string_view delayNote(DelaySource delay);

}  // namespace et
