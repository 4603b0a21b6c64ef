// The status program's line for a file that it cannot read or decode: the command's own fatal
// line ("error while reading notifier config: ..."), with the file named where the reader's text
// does not name it, since the program reads files other than the command's (--hooks, --state).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// Whether `error`, from reading the hook rules or the state, is about what the file holds: the
// YAML layer's texts ("yaml: line 2: ...", "yaml: unmarshal errors: ...", and "EOF" for a file
// without a document) name no file, while those of opening or reading one name it
// ("open <path>: ...", "yaml: input error: read <path>: ...").
bool isDecodingError(const Error& error);

// "error while reading notifier config: ..." and "error while reading last trigger file: ...",
// with "<path>: " before a decoding error.
std::string hooksProblem(std::string_view path, const Error& error);
std::string stateProblem(std::string_view path, const Error& error);

}  // namespace et
