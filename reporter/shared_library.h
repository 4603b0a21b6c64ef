// Libraries that only the crash path needs (the HTTPS client, the unwinder), opened the first
// time that path is taken so that a run which never crashes never maps them. Handles stay open
// for the rest of the process.
#pragma once

#include <string>

#include "base/error.h"

namespace reporter {

// dlopen with RTLD_NOW | RTLD_LOCAL; the error names the library and the loader's reason.
et::Result<void*> openLibrary(const char* soname);

// The address of `name` in `library`, or an error naming it.
et::Result<void*> librarySymbol(void* library, const char* soname, const char* name);

// Fills `*slot` (a function pointer) with `name` from `library`.
template <typename F>
et::Status bindSymbol(void* library, const char* soname, const char* name, F* slot) {
  et::Result<void*> address = librarySymbol(library, soname, name);
  if (!address) return et::fail(address.error());
  *slot = reinterpret_cast<F>(*address);
  return {};
}

}  // namespace reporter
