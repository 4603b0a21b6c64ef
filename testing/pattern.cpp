/*
 * Wraps std::regex, compiling the pattern anew on each call. It matches the pattern against the
 * whole text or only at its start.
 */
#include "testing/pattern.h"

#include <regex>

namespace et::test {

bool matchesWhole(std::string_view text, const std::string& pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern));
}

std::optional<std::vector<std::string>> matchWhole(std::string_view text,
                                                   const std::string& pattern) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, std::regex(pattern))) return std::nullopt;
  std::vector<std::string> groups;
  // m holds the whole match first, then each group in order; str() of a group that took no part is
  // empty.
  for (const auto& group : m)
    groups.push_back(group.str());
  return groups;
}

std::optional<size_t> matchAtStart(std::string_view text, const std::string& pattern) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, std::regex(pattern),
                         std::regex_constants::match_continuous))
    return std::nullopt;
  return static_cast<size_t>(m.length(0));
}

}  // namespace et::test
