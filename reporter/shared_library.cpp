#include "reporter/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace reporter {

namespace {

std::string loaderText() {
  const char* text = ::dlerror();
  return text == nullptr ? "unknown loader error" : text;
}

}  // namespace

et::Result<void*> openLibrary(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return et::fail(et::Error(loaderText()).within(std::string("load ") + soname));
  return library;
}

et::Result<void*> librarySymbol(void* library, const char* soname, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    return et::fail(et::Error(loaderText()).within(std::string("find ") + name + " in " + soname));
  }
  return address;
}

}  // namespace reporter
