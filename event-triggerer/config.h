// The hook rules: which (event, target) pairs are triggered and how often. Owns the config
// record and its reader; the file is only ever read, never created or rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace yaml {
class Document;
}

namespace et {

// The keys that the file's records name: "rules" at the top level, "period" and "enabled" in a
// target entry. They are matched exactly; every other key of those levels is ignored.
inline constexpr std::string_view kRulesKey = "rules";
inline constexpr std::string_view kPeriodKey = "period";
inline constexpr std::string_view kEnabledKey = "enabled";

struct targetRule {
  uint32_t Period = 0;          // seconds; 0 when not given
  std::optional<bool> Enabled;  // absent when not given or null; absent counts as enabled
  friend bool operator==(const targetRule&, const targetRule&) = default;
};

using targetRules = std::map<std::string, targetRule, std::less<>>;

struct config {
  std::map<std::string, targetRules, std::less<>> Rules;  // event name -> target name -> rule
  friend bool operator==(const config&, const config&) = default;
};

// Reads the hook rules file at `path` (the command passes kHooksPath).
Result<config> readConfig(std::string_view path);

// Decodes the text of a hook rules file; readConfig without the file.
Result<config> decodeConfig(std::string_view text);

// Decodes the composed document of a hook rules file ("EOF" when the file held none); for a
// reader that looks at the document itself as well.
Result<config> decodeConfig(const yaml::Document& doc);

}  // namespace et
