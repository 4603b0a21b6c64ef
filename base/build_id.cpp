/*
 * Finds the GNU build id in ELF notes, either in a buffer already in memory or by reading a file.
 * readGnuBuildId opens the file and buildIdOf checks the ELF header against this machine. It then
 * reads the program header table and each PT_NOTE segment under a size cap, handing each one to
 * gnuBuildIdIn. That function walks the notes and hex-encodes the first matching descriptor.
 */
#include "base/build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/read_at.h"
#include "base/regular_file.h"

namespace et {
namespace {

// Note names and descriptors are padded to 4 bytes: 5 becomes 8, while 4 stays 4.
size_t align4(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// More program headers or notes than any linker writes: the file is not a program.
constexpr size_t kMaxHeaders = 256;
constexpr size_t kMaxNotes = 64 * 1024;

// Exactly `size` bytes at `offset`, or why not.
Status readExactly(int fd, void* out, size_t size, uint64_t offset) {
  // readAt can return fewer bytes than asked for at end of file, so a short count gets its own
  // error.
  const Result<size_t> got = readAt(fd, static_cast<char*>(out), size, offset);
  if (!got) return fail(got.error());
  if (*got != size) return fail("read: the file ends early");
  return {};
}

Result<std::string> buildIdOf(int fd) {
  ElfW(Ehdr) header;
  const Result<size_t> got = readAt(fd, reinterpret_cast<char*>(&header), sizeof header, 0);
  if (!got) return fail(got.error());
  // A header read that comes up short is reported as not ELF, so a file smaller than the header,
  // such as a short script, gets that message.
  if (*got != sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxHeaders) {
    return fail("not an ELF file of this machine");
  }
  // With e_phnum zero the vector is empty and the read asks for zero bytes, so the result is "no
  // build id".
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (const Status read =
          readExactly(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff);
      !read) {
    return fail(read.error());
  }
  for (const ElfW(Phdr) & segment : segments) {
    // Oversized note segments are skipped rather than failing the whole file.
    if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNotes) continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (const Status read = readExactly(fd, notes.data(), notes.size(), segment.p_offset); !read)
      return fail(read.error());
    std::string id = gnuBuildIdIn(notes.data(), notes.size());
    if (!id.empty()) return id;
  }
  return fail("no build id");
}

}  // namespace

std::string gnuBuildIdIn(const unsigned char* notes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    // The header is copied out, so the notes need no particular alignment in the buffer.
    std::memcpy(&header, notes + at, sizeof header);
    const size_t nameAt = at + sizeof header;
    const size_t descAt = nameAt + align4(header.n_namesz);
    const size_t next = descAt + align4(header.n_descsz);
    // A descriptor that runs past the end, or sizes whose sum fails to move forward, ends the
    // search with nothing instead of reading outside the buffer.
    if (descAt + header.n_descsz > size || next <= at) return {};
    // A namesz of 4 covers "GNU" and its terminating NUL, which memcmp compares too.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + nameAt, "GNU", 4) == 0) {
      std::string hex;
      for (size_t i = 0; i < header.n_descsz; ++i) {
        // Each byte becomes two lowercase digits, high nibble first, so 0xab gives "ab".
        hex += kHex[notes[descAt + i] >> 4];
        hex += kHex[notes[descAt + i] & 0xf];
      }
      return hex;
    }
    at = next;
  }
  return {};
}

Result<std::string> readGnuBuildId(std::string_view path) {
  const Result<int> fd = openRegularFile(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  // The descriptor is closed whether or not the read succeeded.
  Result<std::string> id = buildIdOf(*fd);
  ::close(*fd);
  // Only buildIdOf's errors get the path added; the open's error already names it.
  if (!id) return fail(id.error().within(path));
  return id;
}

}  // namespace et
