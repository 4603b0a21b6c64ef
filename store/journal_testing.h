// Test support for the journal (journal.h): whole files as a rewrite in place leaves them, in
// the current format and in that of the previous release, which readers still take.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/clock.h"
#include "store/journal.h"

namespace et::test {

// `old` followed by its journal of `next`, as the preparation leaves the file: not complete.
inline std::string preparedFile(std::string_view old, std::string_view next,
                                ClockTime lastStore = {1700000000, 5}) {
  return std::string(old) + encodeJournal(old, next, lastStore).appended;
}

// The same once the commit has completed the journal, before it overwrites the start.
inline std::string committedFile(std::string_view old, std::string_view next,
                                 ClockTime lastStore = {1700000000, 5}) {
  const Journal journal = encodeJournal(old, next, lastStore);
  std::string file = std::string(old) + journal.appended;
  file.replace(journal.endAt, journal.endLine.size(), journal.endLine);
  return file;
}

// The journal of `content` that the previous release appended to a file of `size` bytes, byte
// for byte (doc/state_format.md, "The previous format").
inline std::string previousFormatJournal(std::string_view content, uint64_t size) {
  constexpr std::string_view kStart =
      "\n# event-triggerer journal: the new content of this file follows\n";
  std::string base64;
  appendBase64(base64, content);
  const uint64_t offset = std::max<uint64_t>(size + kStart.size(), content.size());
  std::string out(kStart);
  if (const uint64_t gap = offset - size - kStart.size(); gap == 1) {
    out += '\n';
  } else if (gap > 1) {
    out += '#';
    out.append(static_cast<size_t>(gap - 2), ' ');
    out += '\n';
  }
  for (size_t at = 0; at < base64.size(); at += 76) {
    out += '#';
    out.append(base64, at, 76);
    out += '\n';
  }
  char hex[17];
  uint64_t checksum = fnv1a64(content);
  for (int i = 15; i >= 0; --i, checksum >>= 4)
    hex[i] = "0123456789abcdef"[checksum & 15];
  hex[16] = '\0';
  out += "# event-triggerer journal end: " + std::to_string(content.size()) + " bytes, checksum " +
         hex + ", at " + std::to_string(offset) + "\n";
  return out;
}

}  // namespace et::test
