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

// The first document of the file at `path`, opened for reading (OpenFile) and closed again;
// "open <path>: ..." when it cannot be opened. A file of up to 64 KiB is read in one go, a
// larger one by parts, with the same result.
et::Result<Document> composeFile(std::string_view path);

// The first document of `text`.
et::Result<Document> composeText(std::string_view text);

}  // namespace yaml
