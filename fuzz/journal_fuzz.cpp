// The journal of a rewrite in place, both ways. Any bytes as a whole file: reading what its end
// holds, and where a journal begins, ends with an answer or an error, never a crash, the same
// from the file and from its bytes in memory, and a complete journal's content fits in the
// file. And any old and new contents split from the input: the journal the writer appends reads
// as unfinished, and once completed, with the start overwritten block by block in any pattern the
// input gives, as the new content.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/journal.h"

namespace {

// A file in memory holding `bytes`; -1 when none can be made.
int fileOf(const std::string& bytes) {
  const int fd = ::memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

et::JournalState read(const std::string& bytes) {
  const int fd = fileOf(bytes);
  if (fd < 0) std::abort();
  et::Result<et::JournalState> state = et::readJournalState(fd, bytes.size(), "f");
  et::Result<std::optional<uint64_t>> found = et::findJournal(fd, bytes.size(), "f");
  ::close(fd);
  if (!state || !found) std::abort();  // a file in memory always reads
  if (*found && **found >= bytes.size()) std::abort();
  // A reader that holds the bytes already finds the same.
  const et::JournalState held = et::readJournalState(bytes).value();
  if (held.end != state->end || held.content != state->content || held.from != state->from ||
      !(held.storedBefore == state->storedBefore) || et::findJournal(bytes).value() != *found) {
    std::abort();
  }
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const et::JournalState state = read(bytes);
    if (state.end == et::JournalEnd::Complete && state.content.size() >= bytes.size()) std::abort();
    return 0;
  }
  const std::string old = input.ConsumeRandomLengthString(4096);
  const std::string next = input.ConsumeRandomLengthString(4096);
  const et::ClockTime stored{input.ConsumeIntegral<int64_t>(),
                             input.ConsumeIntegralInRange<int64_t>(0, 999'999'999)};
  const et::Journal journal = et::encodeJournal(old, next, stored);
  std::string file = old + journal.appended;
  const et::JournalState prepared = read(file);
  if (prepared.end != et::JournalEnd::Unfinished || prepared.from != old.size() ||
      !(prepared.storedBefore == stored)) {
    std::abort();
  }
  file.replace(journal.endAt, journal.endLine.size(), journal.endLine);
  // The commit's write over the start, each 512-byte block of it written or not.
  for (size_t at = 0; at < next.size(); at += 512) {
    if (!input.ConsumeBool()) continue;
    const size_t n = std::min<size_t>(512, next.size() - at);
    file.replace(at, n, next, at, n);
  }
  const et::JournalState committed = read(file);
  if (committed.end != et::JournalEnd::Complete || committed.content != next) std::abort();
  return 0;
}
