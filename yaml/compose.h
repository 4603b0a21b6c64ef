// The composer: libyaml's events of the first document turned into a Document. It stops
// pulling events at the end of that document, so nothing after its end marker is examined,
// and it bounds nesting. Every error it returns already reads "yaml: ...".
#pragma once

#include "base/error.h"
#include "yaml/node.h"
#include "yaml/source.h"

namespace yaml {

inline constexpr size_t kMaxDepth = 10000;

// The first document of `source`; a Document without a root when there is none.
et::Result<Document> compose(Source& source);

// The first document of the file at `path`, opened with open(2) `flags` (and `mode` for a file
// that the open creates) and closed again; "open <path>: <system text>" when it cannot be.
et::Result<Document> composeFile(std::string_view path, int flags, unsigned mode = 0);

// The first document of `text`.
et::Result<Document> composeText(std::string_view text);

}  // namespace yaml
