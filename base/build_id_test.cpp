/*
 * Tests gnuBuildIdIn on note buffers built by hand. These include notes of another type and
 * another owner, a truncated buffer and a descriptor size of all ones. It then checks that
 * readGnuBuildId on the running program's file matches the id in its loaded note segments.
 * Finally, each kind of failure must produce its expected message.
 */
#include "base/build_id.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace et {
namespace {

// One note as the linker lays it out: header, name and descriptor, each padded to 4 bytes.
void appendNote(std::vector<unsigned char>& notes, uint32_t type, std::string_view name,
                const std::vector<unsigned char>& desc) {
  // The Nhdr fields are name size, descriptor size and type, in that order.
  const ElfW(Nhdr)
      header{static_cast<ElfW(Word)>(name.size()), static_cast<ElfW(Word)>(desc.size()), type};
  const auto put = [&](const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    notes.insert(notes.end(), p, p + size);
    // After each piece the buffer is zero-padded to a multiple of 4, so a 1-byte descriptor adds 3
    // zero bytes.
    notes.resize((notes.size() + 3) & ~size_t{3});
  };
  put(&header, sizeof header);
  put(name.data(), name.size());
  put(desc.data(), desc.size());
}

TEST(GnuBuildIdIn, TakesTheGnuOwnersBuildIdNoteOnly) {
  const std::vector<unsigned char> id = {0x01, 0xab, 0xff, 0x10};
  std::vector<unsigned char> other;
  // An ABI tag note of the right owner and a build-id note of another 4-byte owner come first, so
  // the search must step past both.
  appendNote(other, NT_GNU_ABI_TAG, std::string_view("GNU", 4), {0, 0, 0, 0, 3, 0, 0, 0});
  appendNote(other, NT_GNU_BUILD_ID, std::string_view("Go\0\0", 4), {0x22});
  std::vector<unsigned char> notes = other;
  appendNote(notes, NT_GNU_BUILD_ID, std::string_view("GNU", 4), id);
  EXPECT_EQ(gnuBuildIdIn(notes.data(), notes.size()), "01abff10");
  EXPECT_EQ(gnuBuildIdIn(other.data(), other.size()), "");
  // A note that runs past the segment, or whose sizes wrap around, ends the search.
  EXPECT_EQ(gnuBuildIdIn(notes.data(), notes.size() - 1), "");
  std::vector<unsigned char> wrapping;
  appendNote(wrapping, NT_GNU_BUILD_ID, std::string_view("GNU", 4), id);
  // All ones in n_descsz cannot fit in the buffer, so the bounds check must reject it.
  const ElfW(Word) huge = ~ElfW(Word){0};
  std::memcpy(wrapping.data() + offsetof(ElfW(Nhdr), n_descsz), &huge, sizeof huge);
  EXPECT_EQ(gnuBuildIdIn(wrapping.data(), wrapping.size()), "");
  EXPECT_EQ(gnuBuildIdIn(nullptr, 0), "");
}

// The test program's own note segments as the loader mapped them.
std::string loadedBuildId() {
  std::string id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& out = *static_cast<std::string*>(data);
        // Segments are scanned only until an id has been found.
        for (ElfW(Half) i = 0; i < info->dlpi_phnum && out.empty(); ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) continue;
          // dlpi_addr plus p_vaddr is the segment's address in memory, and p_memsz is taken as its
          // length.
          out = gnuBuildIdIn(
              reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
              segment.p_memsz);
        }
        // A nonzero return stops dl_iterate_phdr after the first object it reports.
        return 1;  // the program comes first
      },
      &id);
  return id;
}

TEST(ReadGnuBuildId, ReadsTheFileAsTheLoaderMappedIt) {
  const std::string loaded = loadedBuildId();
  // 40 hex digits is a 20-byte id.
  ASSERT_EQ(loaded.size(), 40u) << loaded;
  EXPECT_EQ(readGnuBuildId("/proc/self/exe"), loaded);
}

TEST(ReadGnuBuildId, SaysWhyAFileHasNone) {
  const test::TempDir tmp;
  // An ELF header of this machine without any program header.
  ElfW(Ehdr) header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  header.e_phentsize = sizeof(ElfW(Phdr));
  // One header is written three times as it changes: with no program headers, then claiming three
  // that the file lacks, then with no class.
  const std::string bare =
      tmp.write("bare", std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
  header.e_phnum = 3;
  const std::string cut =
      tmp.write("cut", std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
  header.e_ident[EI_CLASS] = ELFCLASSNONE;
  const std::string foreign =
      tmp.write("foreign", std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
  // "cut" fails while reading the missing header table, and the directory opens but fails on its
  // read.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.file("missing"), "open " + tmp.file("missing") + ": no such file or directory"},
      {tmp.write("script", "#!/bin/sh\n"),
       tmp.file("script") + ": not an ELF file of this machine"},
      {foreign, foreign + ": not an ELF file of this machine"},
      {bare, bare + ": no build id"},
      {cut, cut + ": read: the file ends early"},
      {tmp.path(), tmp.path() + ": read: is a directory"},
  };
  for (const auto& c : cases) {
    const Result<std::string> id = readGnuBuildId(c.path);
    // *id is evaluated only when the assertion fails, that is when an id came back, so the message
    // shows the unexpected id.
    ASSERT_FALSE(id) << c.path << ": " << *id;
    EXPECT_EQ(id.error().text(), c.error);
  }
}

}  // namespace
}  // namespace et
