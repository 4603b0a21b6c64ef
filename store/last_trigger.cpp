// The reading side of the state file; the command's creating read and the writer are in
// last_trigger_writer.cpp.
#include "store/last_trigger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/path.h"
#include "base/read_at.h"
#include "base/regular_file.h"
#include "base/system_text.h"
#include "store/journal.h"
#include "store/trusted_link.h"
#include "yaml/compose.h"
#include "yaml/decode.h"

namespace et {
namespace {

using yaml::Decoder;
using yaml::NodeId;

// An event given a null has no target map at all, which is not the same as an empty one.
Result<bool> decodeTimes(Decoder& d, NodeId node, std::optional<targetTimes>& out) {
  targetTimes times;
  Result<Decoder::Shape> shape =
      d.readMap(node, "map[string]int64", times,
                [&](NodeId value, int64_t& time) { return d.readNumber(value, time); });
  if (!shape) return fail(shape.error());
  if (*shape == Decoder::Shape::Entries) out = std::move(times);
  return *shape != Decoder::Shape::Mismatch;
}

Result<lastTrigger> decodeDocument(const Result<yaml::Document>& doc) {
  if (!doc) return fail(doc.error());
  lastTrigger out;
  if (!doc->root) return out;
  Decoder d(*doc);
  // A repeated event replaces the earlier entry as a whole.
  Result<Decoder::Shape> shape = d.readMap(*doc->root, "map[string]map[string]int64", out,
                                           [&](NodeId value, std::optional<targetTimes>& times) {
                                             return decodeTimes(d, value, times);
                                           });
  if (!shape) return fail(shape.error());
  if (Status s = d.finish(); !s) return fail(s.error());
  return out;
}

// The state in the file `fd` of `size` bytes, read once, what its end holds, and where the
// bytes begin that the state was not read from, when there are such. A file rewritten in place
// holds its content in the journal at its end once the journal is complete, until the rewrite is
// done (journal.h).
Result<lastTrigger> decodeOnce(int fd, const std::string& path, uint64_t size,
                               JournalState& journal, std::optional<uint64_t>& leftoverAt) {
  // A small file is read in one go, and its journal and its content are taken from those
  // bytes; a larger one is read by parts, so that it is never held whole in memory.
  const std::optional<std::string> whole = readWhole(fd, size);
  Result<JournalState> read = whole ? readJournalState(*whole) : readJournalState(fd, size, path);
  if (!read) return fail(read.error().within("yaml: input error"));
  journal = std::move(*read);
  if (journal.end == JournalEnd::Complete) {
    return decodeDocument(yaml::composeText(std::exchange(journal.content, {})));
  }
  yaml::Source source = whole ? yaml::Source::text(*whole) : yaml::Source::file(fd, path);
  Result<lastTrigger> state = decodeDocument(yaml::compose(source));
  if (state) return state;
  // A journal that is not complete (or belongs to a start edited since) follows the content.
  // Its lines read as comments after the content, unless the content is in an encoding that
  // they break or a crash left part of them unwritten (zeros, after the first line or in its
  // place): then the content up to the journal's first line is read alone.
  std::optional<uint64_t> from = journal.from;
  if (!from) {
    Result<std::optional<uint64_t>> found =
        whole ? findJournal(*whole) : findJournal(fd, size, path);
    if (!found) return fail(found.error().within("yaml: input error"));
    from = *found;
  }
  if (from) {
    yaml::Source old = source.prefix(*from, "");
    if (Result<lastTrigger> previous = decodeDocument(yaml::compose(old))) {
      leftoverAt = from;
      return previous;
    }
  }
  return state;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Result<StoredState> readStateFile(int fd, const std::string& path, struct stat st,
                                  Readers readers) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    // A read by parts reads on from the file's position: one that cannot go back to the start
    // would take the end of the file for its content.
    if (attempt > 1 && ::lseek(fd, 0, SEEK_SET) != 0) {
      return fail(systemError("read " + path, errno).within("yaml: input error"));
    }
    JournalState journal;
    std::optional<uint64_t> leftoverAt;
    Result<lastTrigger> state =
        decodeOnce(fd, path, static_cast<uint64_t>(st.st_size), journal, leftoverAt);
    // A look after the read that fails cannot tell a read of one content from one that a
    // rewrite cut across: it is the read's failure.
    bool settled = readers == Readers::Locked || attempt == kAttempts;
    struct stat after {};
    if (!settled) {
      if (::fstat(fd, &after) != 0) return fail(systemError("stat " + path, errno));
      settled = sameFile(st, after);
    }
    if (settled) {
      if (!state) return fail(state.error());
      StoredState out;
      out.state = std::move(*state);
      out.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      out.unfinishedStore = journal.end == JournalEnd::Unfinished;
      out.storedBefore = journal.storedBefore;
      out.leftoverAt = leftoverAt;
      out.empty =
          st.st_size == 0 || leftoverAt == 0u || (out.unfinishedStore && journal.from == 0u);
      out.file = path;
      out.status = st;
      return out;
    }
    st = after;
  }
}

Result<std::optional<StoredState>> readLastTriggerIfPresent(std::string_view path) {
  std::optional<struct stat> looked;
  const Result<std::string> file = resolveTrustedLinks(path, &looked);
  if (!file) return fail(file.error());
  // A run replaces the file by renaming a new one over it, or rewrites it where it is, so it
  // never goes missing between this look and the open; every other failure is the open's to
  // report, in its own words.
  const std::string folder(dirName(*file));
  struct stat st;
  if (!looked && ::lstat(file->c_str(), &st) != 0 && errno == ENOENT &&
      ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::optional<StoredState>();
  }
  const Result<int> fd = looked ? openLookedAtFile(*file, *looked, O_RDONLY | O_NOFOLLOW, 0, &st)
                                : openRegularFile(*file, O_RDONLY | O_NOFOLLOW, 0, &st);
  if (!fd) return fail(fd.error());
  Result<StoredState> read = readStateFile(*fd, *file, st, Readers::Unlocked);
  ::close(*fd);
  if (!read) return fail(read.error());
  return std::optional<StoredState>(std::move(*read));
}

Result<lastTrigger> decodeLastTrigger(std::string_view text) {
  return decodeDocument(yaml::composeText(text));
}

}  // namespace et
