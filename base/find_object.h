// The loaded object that holds an address, as the C library's _dl_find_object gives it, for the
// compiler's unwinder linked into the programs. Each throw asks it where the unwind tables of
// every frame's code are. The C library has that function only from 2.35 on, and the programs
// run on 2.34, so they define it themselves (find_object.cpp): linking the unwinder into the
// programs, instead of loading the compiler's shared library libgcc_s.so.1, spares every run
// the loading of one more library and its start-up code.
//
// The definition finds the object from the program headers of the loaded objects
// (dl_iterate_phdr), as the unwinder did before the C library had the function, and gives what
// the C library's own gives: the span from the first page of the object's first loaded
// segment to the end of its last one, its link map, and its PT_GNU_EH_FRAME segment. Threads
// may call it at once; it takes the loader's lock, so it is not for signal handlers.
#pragma once

#include <dlfcn.h>

namespace et {

// Fills `result` for the loaded object whose span holds `address` and returns 0, or returns -1
// when no loaded object holds it.
int findObject(const void* address, dl_find_object* result);

}  // namespace et
