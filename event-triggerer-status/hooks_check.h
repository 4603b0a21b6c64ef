// The check of a hook rules file before it goes live: what the command reads without a word but
// what likely does not do what its writer meant. The command's reading is lenient by design, so
// a misspelt key ("perod: 600") is ignored and leaves the pair due on every run, and "rule:"
// for "rules:" leaves it nothing to send; this finds those. Owns the findings and their texts:
//
// - a key that the command ignores in a target's entry, or one at the top level that looks like
//   "rules" (other top-level keys may hold anchors, and are left alone), with the known key it
//   likely meant;
// - a key given twice in one mapping, which the command takes the later of (or, for "rules",
//   both of);
// - no "rules", or no events under it, or a supported event without targets: nothing is sent;
// - an event or target name that the command skips as unsupported, with the supported name it
//   likely meant;
// - a pair that the command triggers on every run: no period, 0, or one below the minute between
//   the timer's runs.
//
// Each finding has the line it stands on. The file is composed once; the rules are decoded from
// that document by the command's own decoder, and the findings are taken from the same
// document, walked as the decoder walks it (aliases followed, merge keys applied).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "event-triggerer/config.h"
#include "yaml/node.h"

namespace et {

struct HooksFinding {
  uint32_t line = 0;  // counted from 1
  // One line in operator language: what the command does with it, and what was likely meant,
  // such as `unknown key "perod" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean "period"?`.
  // Names are as written, not escaped for a terminal.
  std::string text;
  friend bool operator==(const HooksFinding&, const HooksFinding&) = default;
};

struct HooksRead {
  config rules;                        // as the command reads them
  std::vector<HooksFinding> findings;  // in document order
};

// The hook rules at `path` as the command reads them (readConfig's errors), and the findings in
// them.
Result<HooksRead> readAndCheckHooks(std::string_view path);

// The findings in `doc`, whose decoding gave `rules` (decodeConfig), in document order.
std::vector<HooksFinding> checkHooks(const yaml::Document& doc, const config& rules);

}  // namespace et
