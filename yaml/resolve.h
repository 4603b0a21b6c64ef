// YAML 1.1 scalar resolution: which type a scalar's text stands for. Owns the implicit rules
// for plain scalars (null, the boolean words, integers, floats, timestamps, the merge key) and
// the checks that an explicitly tagged scalar fits its tag.
#pragma once

#include <cstdint>
#include <string_view>

namespace yaml {

enum class Tag : uint8_t { Null, Bool, Int, Float, Str, Timestamp, Binary, Merge, Map, Seq, Other };

// The short form used in error texts: "!!null", "!!bool", "!!int", ... (Other has none).
std::string_view shortTag(Tag tag);

// The type that an untagged plain scalar with this text reads as.
Tag resolvePlain(std::string_view text);

// The standard tag that a full tag URI names ("tag:yaml.org,2002:int" is Int), or Other.
Tag standardTag(std::string_view uri);

// A base-60 numeral of other YAML 1.1 readers, such as 1:30 or -2:05:10.5. This reader takes
// it as a string, but a writer that wants the text read back as a string everywhere quotes it.
bool looksSexagesimal(std::string_view text);

}  // namespace yaml
