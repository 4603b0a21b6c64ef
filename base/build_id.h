// The GNU build id of an ELF program or library: the note that the linker writes into it
// (--build-id), which the program's debug file is named by and which crash reports carry as the
// module's code id, so that a report and the program on a server can be matched. Read from
// the note segments of a module as the loader mapped them, or from a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace et {

// The descriptor of the first NT_GNU_BUILD_ID note of the "GNU" owner among `size` bytes of
// notes (one PT_NOTE segment), in lowercase hexadecimal; empty when there is none.
std::string gnuBuildIdIn(const unsigned char* notes, size_t size);

// The build id of the ELF file at `path`, from its note segments (which stripping keeps). Fails
// with the open's error ("open <path>: no such file or directory"), or with "<path>: " and the
// read's error, "not an ELF file of this machine" or "no build id".
Result<std::string> readGnuBuildId(std::string_view path);

}  // namespace et
