// YAML 1.1 scalar resolution: which type a scalar's text stands for. Owns the implicit rules
// for plain scalars (null, the boolean words, integers, floats, timestamps, the merge key) and
// the checks that an explicitly tagged scalar fits its tag.
#pragma once

#include <string_view>

namespace yaml {

enum class Tag { Null, Bool, Int, Float, Str, Timestamp, Binary, Merge, Map, Seq, Other };

// The short form used in error texts: "!!null", "!!bool", "!!int", ... (Other has none).
std::string_view shortTag(Tag tag);

// The type that an untagged plain scalar with this text reads as.
Tag resolvePlain(std::string_view text);

}  // namespace yaml
