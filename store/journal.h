// The journal of a state file rewritten in place (replace_file.h): its bytes, both ways, and
// what a reader takes from a file that ends in one. The writer appends it to the file before
// the run sends anything, and completes it once the sends are done; only then is the start of
// the file overwritten. The journal is lines that begin with "#", which YAML reads as comments
// after the old content, so that a file whose journal is not complete still reads as the old
// state. Its lines lie far enough into the file that writing the new content over the start
// never reaches them:
//
//   <old content, S bytes>
//   \n# event-triggerer journal 2: the new content of this file follows\n
//   <a line "#" and spaces, up to offset O, at least the new content's length N>
//   #<up to 76 characters of the new content's Base64>\n ...
//   #<checksums of the old content's blocks, four of 16 hex digits to a line>\n ...
//   # event-triggerer journal 2 pending: over <S> bytes, last stored <time>   \n  (prepared)
//   # event-triggerer journal 2 end: <N> bytes, checksum <C>, at <O>, over <S> bytes\n  (complete)
//
// The last line is written twice, to the same length: a placeholder when the journal is
// appended, which says where the journal begins and when the file was last stored, and the end
// line when the store is committed. A complete journal is taken only while the start of the
// file is the old content, the new one, or a mix of the two block by block (a rewrite killed
// part-way, or cut short by a crash); a start edited since wins. Journals of the previous
// format ("# event-triggerer journal: ..." and "# event-triggerer journal end: ..."), which an
// upgrade may find in a file, are still read: a complete one gives its content whatever the
// start holds. The bytes, with examples: doc/state_format.md, "The journal".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace et {

// The journal of a rewrite in place of the file whose whole content is `old` with `next`, as the
// writer appends it: `appended` goes at the end of the file (offset old.size()) and ends in the
// placeholder, which names `lastStore`, the time of the file's last store; `endLine`, of the
// same length, is written at `endAt` to complete it.
struct Journal {
  std::string appended;
  std::string endLine;
  uint64_t endAt = 0;
};
Journal encodeJournal(std::string_view old, std::string_view next, ClockTime lastStore);

// What the end of a file holds.
enum class JournalEnd {
  None,        // no journal that counts: the file's content is what it holds from its start
  Complete,    // a complete journal, whose content is the file's content
  Edited,      // a complete journal, but the start was changed since it was written: the
               // start is the file's content
  Unfinished,  // a journal that no store completed: the file reads as the old content
};

struct JournalState {
  JournalEnd end = JournalEnd::None;
  std::string content;           // Complete: the content held by the journal
  std::optional<uint64_t> from;  // Edited, Unfinished, a Complete one of the current format:
                                 // where the journal begins, the old content's length
  ClockTime storedBefore;        // Unfinished: when the file was stored before the journal came
};

// What the end of the file `fd` of `size` bytes holds, read by offset. Fails with "read
// <path>: <system text>" when the file cannot be read. With `content`, the same of a file whose
// bytes are all there already, which never fails.
Result<JournalState> readJournalState(int fd, uint64_t size, std::string_view path);
Result<JournalState> readJournalState(std::string_view content);

// Where the first journal of the file `fd` of `size` bytes begins, complete or not, of either
// format, even one cut short within its first line: the old content ends there. Nothing when
// the file holds none. (Any file that ends in a line feed may be one whose journal was cut
// after its first byte: its last byte is then where the journal would begin.) In a file that
// holds no whole first line and zero bytes alone from its first zero on, as a crash leaves them
// where an append's data did not reach the disk (no more than a journal of the content before
// them takes: four times its length and 64 KiB), the journal begins where the zeros do, or where
// the part of its first line before them begins. Fails as readJournalState does; with
// `content`, as readJournalState of `content`.
Result<std::optional<uint64_t>> findJournal(int fd, uint64_t size, std::string_view path);
Result<std::optional<uint64_t>> findJournal(std::string_view content);

// A 64-bit FNV-1a hash: the journal's checksum of the new content and of each old block.
uint64_t fnv1a64(std::string_view bytes);

}  // namespace et
