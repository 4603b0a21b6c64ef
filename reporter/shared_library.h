// Libraries that only the crash path needs (the HTTPS client, the unwinder), opened the first
// time that path is taken so that a run which never crashes never maps them. A LazyLibrary is
// one such library and the table of its functions that the reporter calls; the handle stays
// open for the rest of the process.
#pragma once

#include <mutex>
#include <type_traits>

#include "base/error.h"

namespace reporter {

// dlopen with RTLD_NOW | RTLD_LOCAL; the error names the library and the loader's reason.
et::Result<void*> openLibrary(const char* soname);

// The address of `name` in `library`, or an error naming it.
et::Result<void*> librarySymbol(void* library, const char* soname, const char* name);

// Binds the functions of a library into a table of function pointers, one call per entry:
//   Symbols bind(l, soname); bind("curl_easy_init", &table.init); ... return bind.status();
// The first symbol that is missing is the status; later calls then do nothing.
class Symbols {
 public:
  Symbols(void* library, const char* soname) : library_(library), soname_(soname) {}

  template <typename F>
  void operator()(const char* name, F* slot) {
    if (!status_) return;
    et::Result<void*> address = librarySymbol(library_, soname_, name);
    if (!address) {
      status_ = et::fail(address.error());
      return;
    }
    *slot = reinterpret_cast<F>(*address);
  }

  const et::Status& status() const { return status_; }

 private:
  void* library_;
  const char* soname_;
  et::Status status_;
};

// A library loaded on first use, with its `Table` of functions filled by `bind` (which may also
// initialise the library). The outcome of the first attempt sticks: a library that failed to
// load is not tried again, and the reason is kept for the rest of the process.
//
// Its destructor is trivial, so that a LazyLibrary defined constinit is neither constructed
// when the process starts nor destroyed when it ends: a run that never crashes executes none
// of this code, not even at exit.
template <typename Table>
class LazyLibrary {
 public:
  using Bind = et::Status (*)(Symbols& symbols, Table& table);

  constexpr LazyLibrary(const char* soname, Bind bind) : soname_(soname), bind_(bind) {}

  et::Result<const Table*> get() {
    static_assert(std::is_trivially_destructible_v<LazyLibrary>);
    std::call_once(once_, [this] {
      if (et::Status loaded = load(); !loaded) failure_ = new et::Error(loaded.error());
    });
    if (failure_ != nullptr) return et::fail(*failure_);
    return &table_;
  }

 private:
  et::Status load() {
    et::Result<void*> library = openLibrary(soname_);
    if (!library) return et::fail(library.error());
    Symbols symbols(*library, soname_);
    return bind_(symbols, table_);
  }

  const char* const soname_;
  const Bind bind_;
  std::once_flag once_;
  const et::Error* failure_ = nullptr;  // never freed: the outcome lasts as long as the process
  Table table_{};
};

}  // namespace reporter
