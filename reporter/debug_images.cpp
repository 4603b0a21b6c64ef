/*
 * Lists the loaded ELF modules by walking the loader's list with dl_iterate_phdr. visit is given
 * each module's program headers and, through the Walk it is passed, appends one DebugImage per
 * module. An image spans its load segments rounded out to whole pages, and its build id comes from
 * the first note segment that yields one.
 */
#include "reporter/debug_images.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/build_id.h"
#include "reporter/constants.h"

namespace reporter {

namespace {

struct Walk {
  const std::string* programPath;
  std::vector<DebugImage>* images;
};

int visit(dl_phdr_info* info, size_t, void* data) {
  const Walk& walk = *static_cast<Walk*>(data);
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Starting from the extremes lets the first load segment set both bounds; a module with no load
  // segment keeps start >= end and is skipped below.
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  std::string buildId;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t address = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      // With 4 KiB pages, a segment at 0x401234 of size 0x100 gives start 0x401000 and end
      // (0x402333 rounded down) 0x402000.
      start = std::min(start, address & ~(page - 1));
      end = std::max(end, (address + segment.p_memsz + page - 1) & ~(page - 1));
    } else if (segment.p_type == PT_NOTE && buildId.empty()) {
      buildId = et::gnuBuildIdIn(reinterpret_cast<const unsigned char*>(address), segment.p_memsz);
    }
  }
  if (start >= end) return 0;
  const char* name = info->dlpi_name;
  DebugImage image;
  // The loader lists the main program with an empty name, so the path the caller passed is used
  // instead; that path may itself be empty.
  image.codeFile = name != nullptr && name[0] != '\0' ? std::string(name) : *walk.programPath;
  image.imageAddress = start;
  image.imageSize = end - start;
  image.buildId = std::move(buildId);
  walk.images->push_back(std::move(image));
  return 0;
}

}  // namespace

std::string programPath() {
  char path[PATH_MAX];
  // readlink does not null-terminate, so the string is built from the returned length; a failure
  // (-1) or zero length gives an empty path.
  const ssize_t n = ::readlink(kSelfExePath, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::vector<DebugImage> loadedImages(const std::string& programPath) {
  std::vector<DebugImage> images;
  Walk walk{&programPath, &images};
  ::dl_iterate_phdr(&visit, &walk);
  return images;
}

}  // namespace reporter
