#include "event-triggerer-status/shown.h"

#include <time.h>

#include <optional>
#include <string>

#include "base/duration.h"
#include "base/local_time.h"
#include "base/utf8.h"
#include "event-triggerer-status/report.h"

namespace et {

// Appends `name` as a terminal shows it on one line, and so that two different names never look
// the same: control characters and bytes that are not UTF-8 are written as \xNN, and a
// backslash as \\. Returns what it takes on the screen, a column per code point.
size_t appendShown(std::string& out, std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  size_t width = 0;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    bool valid = false;
    const char32_t cp = decodeUtf8(name, pos, valid);
    if (cp == '\\') {
      out.append("\\\\");
      width += 2;
      continue;
    }
    if (valid && cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) {
      out.append(name.substr(start, pos - start));
      ++width;
      continue;
    }
    for (size_t i = start; i < pos; ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      out.append(escape, sizeof escape);
      width += sizeof escape;
    }
  }
  return width;
}

// Appends the local date and time, or "@SECONDS" for a time whose year cannot be shown.
void appendLocalDate(std::string& out, int64_t seconds, bool withZone) {
  const std::optional<tm> local = localTimeIfRepresentable(static_cast<time_t>(seconds));
  char text[64];
  size_t size = 0;
  if (local && local->tm_year <= 9999 - 1900) {
    size = ::strftime(text, sizeof text, withZone ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S",
                      &*local);
  }
  if (size == 0) {
    out += '@';
    out += std::to_string(seconds);
  } else {
    out.append(text, size);
  }
}

// Appends how long ago the Unix seconds `time` were at `now`: "5m ago", or for a time after
// it (a clock set back since) "5m ahead of the clock".
void appendAgo(std::string& out, int64_t now, int64_t time) {
  const int64_t age = saturate(__int128{now} - time);
  if (age >= 0) {
    out += formatSeconds(age);
    out += " ago";
  } else {
    out += formatSeconds(saturate(-__int128{age}));
    out += " ahead of the clock";
  }
}

std::string_view delayNote(DelaySource delay) {
  switch (delay) {
    case DelaySource::Default:
      return "the default";
    case DelaySource::Environment:
      return "DELAY_COLLECTING_EVENTS";
    case DelaySource::InvalidEnvironment:
      return "the default: DELAY_COLLECTING_EVENTS is not a duration";
  }
  return "";
}

}  // namespace et
