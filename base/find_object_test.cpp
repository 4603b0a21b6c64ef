#include "base/find_object.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using FindObject = int (*)(void*, dl_find_object*);

// The C library's own, where it has one (2.35 on); the programs never call it.
FindObject libraryFindObject() {
  return reinterpret_cast<FindObject>(dlvsym(RTLD_DEFAULT, "_dl_find_object", "GLIBC_2.35"));
}

// Around every loaded segment: its first and last byte, the bytes just outside it, and the
// start of the page it begins in and the byte before, so that both ends of every object's span
// and the gaps between segments are asked about.
std::vector<uintptr_t> addressesAroundSegments() {
  std::vector<uintptr_t> addresses;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& out = *static_cast<std::vector<uintptr_t>*>(data);
        const uintptr_t pageMask = ~(static_cast<uintptr_t>(getpagesize()) - 1);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type != PT_LOAD || h.p_memsz == 0) continue;
          const uintptr_t start = info->dlpi_addr + h.p_vaddr;
          const uintptr_t end = start + h.p_memsz;
          const uintptr_t page = start & pageMask;
          for (const uintptr_t a : {start, start - 1, end - 1, end, page, page - 1}) {
            out.push_back(a);
          }
        }
        return 0;
      },
      &addresses);
  return addresses;
}

void expectSameAsLibrary(FindObject library, uintptr_t address) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%#jx", static_cast<uintmax_t>(address));
  SCOPED_TRACE(std::string("address ") + hex);
  void* const a = reinterpret_cast<void*>(address);
  dl_find_object ours{}, theirs{};
  const int found = et::findObject(a, &ours);
  ASSERT_EQ(found, library(a, &theirs));
  if (found != 0) return;
  EXPECT_EQ(ours.dlfo_flags, theirs.dlfo_flags);
  EXPECT_EQ(ours.dlfo_map_start, theirs.dlfo_map_start);
  EXPECT_EQ(ours.dlfo_map_end, theirs.dlfo_map_end);
  EXPECT_EQ(ours.dlfo_link_map, theirs.dlfo_link_map);
  EXPECT_EQ(ours.dlfo_eh_frame, theirs.dlfo_eh_frame);
}

TEST(FindObject, GivesWhatTheCLibraryGivesForEveryLoadedObject) {
  const FindObject library = libraryFindObject();
  if (library == nullptr) GTEST_SKIP() << "this C library has no _dl_find_object to compare with";
  std::vector<uintptr_t> addresses = addressesAroundSegments();
  int onStack = 0;
  const auto onHeap = std::make_unique<char[]>(1 << 20);  // a mapping of its own
  addresses.insert(addresses.end(), {0, 1, UINTPTR_MAX, reinterpret_cast<uintptr_t>(&onStack),
                                     reinterpret_cast<uintptr_t>(onHeap.get()),
                                     reinterpret_cast<uintptr_t>(&addressesAroundSegments),
                                     reinterpret_cast<uintptr_t>(&std::free)});
  for (const uintptr_t address : addresses)
    expectSameAsLibrary(library, address);
}

TEST(FindObject, FollowsObjectsLoadedAndUnloadedDuringTheRun) {
  const FindObject library = libraryFindObject();
  if (library == nullptr) GTEST_SKIP() << "this C library has no _dl_find_object to compare with";
  // libyaml is a dependency of the build, and this test does not link it.
  void* handle = dlopen("libyaml-0.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto inside = reinterpret_cast<uintptr_t>(dlsym(handle, "yaml_get_version"));
  ASSERT_NE(inside, 0u);
  dl_find_object found{};
  ASSERT_EQ(et::findObject(reinterpret_cast<void*>(inside), &found), 0);
  EXPECT_NE(found.dlfo_eh_frame, nullptr);
  EXPECT_EQ(found.dlfo_link_map, static_cast<link_map*>(handle));  // a handle is its link map
  for (const uintptr_t address : addressesAroundSegments())
    expectSameAsLibrary(library, address);
  ASSERT_EQ(dlclose(handle), 0);
  expectSameAsLibrary(library, inside);
}

[[gnu::noinline]] void throwFromBelow(int depth) {
  if (depth == 0) throw std::runtime_error("thrown through the linked unwinder");
  throwFromBelow(depth - 1);
  asm volatile("");  // not a tail call: every level keeps a frame to unwind
}

TEST(FindObject, IsWhatTheLinkedUnwinderCallsToCatchAThrow) {
#if ET_LINKED_AS_PROGRAM
  // Linked as the programs are: no shared unwinder is loaded, and the unwinder's
  // _dl_find_object is this one, not the C library's.
  EXPECT_EQ(dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
  if (const FindObject library = libraryFindObject()) {
    EXPECT_NE(reinterpret_cast<void*>(&_dl_find_object), reinterpret_cast<void*>(library));
  }
#endif
  std::string caught;
  try {
    throwFromBelow(8);
  } catch (const std::runtime_error& error) {
    caught = error.what();
  }
  EXPECT_EQ(caught, "thrown through the linked unwinder");
}

}  // namespace
