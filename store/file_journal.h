// The journal of a file rewritten in place (replace_file.h). Before the start of such a file
// is overwritten, its whole new content is appended to it: a line feed, then lines that begin
// with "#", which the file's own format (YAML) reads as comments, so that the old content still
// reads as it did. They hold the new content in Base64, far enough into the file that writing
// the new content over its start never reaches them, and end with a line that gives its
// length, a checksum and where the Base64 lines begin. A reader that finds a complete journal
// at the end of a file takes the file's content from it, whatever the start of the file holds
// by then; a journal cut short by a kill is comments after the old content, and where those
// do not read as comments (an old content in UTF-16, or bytes that a crash left unwritten), the
// old content ends where the journal's first line begins. The state file's journal byte by byte,
// with an example: doc/state_format.md, "The journal".
//
//   <old content>
//   \n# event-triggerer journal: the new content of this file follows\n
//   <a line "#" and spaces, when the new content is longer than the old one>\n
//   #<up to 76 characters of Base64>\n ...          (from <offset>, at least the new length)
//   # event-triggerer journal end: <size> bytes, checksum <16 hex digits>, at <offset>\n
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace et {

// The journal of `content`, to be appended to a file of `size` bytes.
std::string encodeJournal(std::string_view content, uint64_t size);

// The content held by the complete journal at the end of the file `fd`, `size` bytes long;
// nothing when the file does not end in one (or it cannot be read). Reads by offset.
std::optional<std::string> readCompleteJournal(int fd, uint64_t size);

// Where the first journal of the file `fd` begins, complete or not, even one cut short within
// its first line: the old content ends there. Nothing when it holds none. (Any file that ends
// in a line feed may be one whose journal was cut after its first byte: its last byte is then
// where the journal would begin.)
std::optional<uint64_t> findJournal(int fd, uint64_t size);

// A 64-bit FNV-1a hash: the journal's checksum.
uint64_t fnv1a64(std::string_view bytes);

}  // namespace et
