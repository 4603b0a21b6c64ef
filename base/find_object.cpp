#include "base/find_object.h"

#include <link.h>
#include <unistd.h>

#include <cstdint>

namespace et {
namespace {

// What the loader records of an object: the span of its loaded segments, and where its unwind
// tables' index is.
struct Span {
  uintptr_t start = UINTPTR_MAX;  // the first page of the lowest loaded segment
  uintptr_t end = 0;              // the end of the highest one's memory, not rounded up
  uintptr_t firstSegment = 0;     // the lowest segment's first byte, which lies in the object
  const void* ehFrame = nullptr;
};

struct Search {
  uintptr_t address;
  uintptr_t pageMask;
  Span found;
};

int visit(dl_phdr_info* info, size_t, void* data) {
  Search& search = *static_cast<Search*>(data);
  Span span;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD) {
      const uintptr_t start = info->dlpi_addr + (header.p_vaddr & search.pageMask);
      if (start < span.start) {
        span.start = start;
        span.firstSegment = info->dlpi_addr + header.p_vaddr;
      }
      const uintptr_t end = info->dlpi_addr + header.p_vaddr + header.p_memsz;
      if (end > span.end) span.end = end;
    } else if (header.p_type == PT_GNU_EH_FRAME && span.ehFrame == nullptr) {
      span.ehFrame = reinterpret_cast<const void*>(info->dlpi_addr + header.p_vaddr);
    }
  }
  if (search.address < span.start || search.address >= span.end) return 0;
  search.found = span;
  return 1;  // found: ends the iteration
}

}  // namespace

int findObject(const void* address, dl_find_object* result) {
  Search search{
      reinterpret_cast<uintptr_t>(address), ~(static_cast<uintptr_t>(::getpagesize()) - 1), {}};
  if (::dl_iterate_phdr(visit, &search) == 0) return -1;
  // Asked outside the iteration, which holds a lock of the loader's own.
  Dl_info symbol;
  link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(search.found.firstSegment), &symbol,
                reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    map = nullptr;
  }
  result->dlfo_flags = 0;
  result->dlfo_map_start = reinterpret_cast<void*>(search.found.start);
  result->dlfo_map_end = reinterpret_cast<void*>(search.found.end);
  result->dlfo_link_map = map;
  result->dlfo_eh_frame = const_cast<void*>(search.found.ehFrame);
  return 0;
}

}  // namespace et

// The definition that the unwinder linked into the programs calls. A program linked with
// --undefined=_dl_find_object (ET_PROGRAM_LINK_OPTIONS) takes this one from the archive, so its
// unwinder never asks the C library for a version it may not have. Hidden, so that it stays the
// program's own: a library loaded into the process keeps the C library's.
extern "C" [[gnu::visibility("hidden")]] int _dl_find_object(void* address,
                                                             dl_find_object* result) noexcept {
  return et::findObject(address, result);
}
