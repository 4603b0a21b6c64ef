// Test support: regular expressions (ECMAScript, as std::regex reads them) matched against what
// a test got. They are compiled in this unit alone: <regex> costs each source that includes it
// seconds of build, more than the rest of most tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace et::test {

// Whether the whole of `text` matches `pattern`.
bool matchesWhole(std::string_view text, const std::string& pattern);

// The groups of `pattern` matched against the whole of `text`, the whole text first; a group
// that took no part in the match is empty. Nothing when `text` does not match.
std::optional<std::vector<std::string>> matchWhole(std::string_view text,
                                                   const std::string& pattern);

// The length of the match of `pattern` at the start of `text`, or nothing when `text` does not
// start with one.
std::optional<size_t> matchAtStart(std::string_view text, const std::string& pattern);

}  // namespace et::test
