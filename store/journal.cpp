#include "store/journal.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/base64.h"
#include "base/read_at.h"
#include "base/system_text.h"

namespace et {
namespace {

// The current format.
constexpr std::string_view kStart =
    "\n# event-triggerer journal 2: the new content of this file follows\n";
constexpr std::string_view kEndPrefix = "# event-triggerer journal 2 end: ";
constexpr std::string_view kPendingPrefix = "# event-triggerer journal 2 pending: over ";
// The previous release's format, still read.
constexpr std::string_view kOldStart =
    "\n# event-triggerer journal: the new content of this file follows\n";
constexpr std::string_view kOldEndPrefix = "# event-triggerer journal end: ";
// What both formats' first lines begin with.
constexpr std::string_view kMarker = "\n# event-triggerer journal";

constexpr size_t kLineChars = 76;        // Base64 characters on a line
constexpr uint64_t kBlock = 512;         // the old content's blocks: a disk's sector
constexpr size_t kChecksumsPerLine = 4;  // of 16 hex digits each
constexpr size_t kMaxLastLine = 160;     // longer than any end line or placeholder

std::string hex16(uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[static_cast<size_t>(i)] = "0123456789abcdef"[value & 15];
  return out;
}

std::string endLine(uint64_t size, uint64_t checksum, uint64_t offset, uint64_t oldSize) {
  std::string line(kEndPrefix);
  line.append(std::to_string(size)).append(" bytes, checksum ").append(hex16(checksum));
  line.append(", at ").append(std::to_string(offset)).append(", over ");
  line.append(std::to_string(oldSize)).append(" bytes");
  return line;
}

std::string pendingLine(uint64_t oldSize, ClockTime lastStore) {
  std::string nsec = std::to_string(lastStore.nsec);
  nsec.insert(0, 9 - std::min<size_t>(9, nsec.size()), '0');
  std::string line(kPendingPrefix);
  line.append(std::to_string(oldSize)).append(" bytes, last stored ");
  line.append(std::to_string(lastStore.sec)).append(".").append(nsec);
  return line;
}

std::string oldEndLine(uint64_t size, uint64_t checksum, uint64_t offset) {
  std::string line(kOldEndPrefix);
  line.append(std::to_string(size)).append(" bytes, checksum ").append(hex16(checksum));
  line.append(", at ").append(std::to_string(offset)).append("\n");
  return line;
}

// The first line and the filler up to `offset`, for an old content of `oldSize` bytes: what
// the journal holds from the old content's end to its Base64 lines.
std::string head(uint64_t oldSize, uint64_t offset) {
  std::string out(kStart);
  // The gap up to the offset: a blank line, or a comment line of spaces.
  if (const uint64_t gap = offset - oldSize - kStart.size(); gap == 1) {
    out += '\n';
  } else if (gap > 1) {
    out += '#';
    out.append(static_cast<size_t>(gap - 2), ' ');
    out += '\n';
  }
  return out;
}

uint64_t base64Offset(uint64_t oldSize, uint64_t newSize) {
  return std::max<uint64_t>(oldSize + kStart.size(), newSize);
}

// The blocks of an old content of `oldSize` bytes that the journal holds checksums of: 512
// bytes each from the start, the one that holds the new content's end cut there, so that each
// lies wholly inside or wholly outside what the rewrite overwrites.
struct Block {
  uint64_t begin, end;
};
std::vector<Block> oldBlocks(uint64_t oldSize, uint64_t newSize) {
  std::vector<Block> blocks;
  blocks.reserve(static_cast<size_t>(oldSize / kBlock + 2));
  for (uint64_t at = 0; at < oldSize;) {
    uint64_t end = std::min(oldSize, (at / kBlock + 1) * kBlock);
    if (at < newSize && newSize < end) end = newSize;
    blocks.push_back({at, end});
    at = end;
  }
  return blocks;
}

// `line` padded with spaces to `length`, and its line feed.
std::string padded(std::string line, size_t length) {
  line.append(length - line.size(), ' ');
  line += '\n';
  return line;
}

// The bytes of a file, read by offset: from the open file, or from a copy of all of them that
// the reader holds already.
class FileBytes {
 public:
  FileBytes(int fd, uint64_t size, std::string_view path) : fd_(fd), size_(size), path_(path) {}
  explicit FileBytes(std::string_view whole) : whole_(whole), size_(whole.size()) {}

  uint64_t size() const { return size_; }

  // Up to `size` bytes at `offset`, fewer where the file ends first.
  Result<std::string> upTo(uint64_t offset, size_t size) const {
    if (fd_ < 0) {
      if (offset >= whole_.size()) return std::string();
      return std::string(whole_.substr(static_cast<size_t>(offset), size));
    }
    std::string out(size, '\0');
    const Result<size_t> got = readAt(fd_, out.data(), size, offset);
    if (!got) return fail(systemError("read " + std::string(path_), got.error().errnum()));
    out.resize(*got);
    return out;
  }

 private:
  int fd_ = -1;
  std::string_view whole_;
  uint64_t size_ = 0;
  std::string_view path_;
};

// Parses "<digits><after>" at `p`, moving `p` past it.
bool number(const char*& p, const char* last, uint64_t& value, std::string_view after,
            int base = 10) {
  const auto [next, ec] = std::from_chars(p, last, value, base);
  if (ec != std::errc() || !std::string_view(next, last - next).starts_with(after)) return false;
  p = next + after.size();
  return true;
}

// The last line of `tail`, the last bytes of a file (all of it when `whole`), without its line
// feed; nothing when the file does not end in a whole line.
std::optional<std::string_view> lastLine(std::string_view tail, bool whole) {
  if (tail.size() < 2 || tail.back() != '\n') return std::nullopt;
  const size_t lineEnd = tail.rfind('\n', tail.size() - 2);
  if (lineEnd == std::string_view::npos && !whole) return std::nullopt;
  const size_t start = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  return tail.substr(start, tail.size() - 1 - start);
}

// `line` without the spaces that pad it.
std::string_view unpadded(std::string_view line) {
  const size_t end = line.find_last_not_of(' ');
  return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

struct End {
  uint64_t size = 0, checksum = 0, offset = 0, oldSize = 0;
};

// An end line of the current format, exactly as endLine writes it (and padded), so that no
// other text is ever taken for one.
std::optional<End> parseEnd(std::string_view line) {
  line = unpadded(line);
  if (!line.starts_with(kEndPrefix)) return std::nullopt;
  End end;
  const char* p = line.data() + kEndPrefix.size();
  const char* last = line.data() + line.size();
  if (!number(p, last, end.size, " bytes, checksum ") ||
      !number(p, last, end.checksum, ", at ", 16) || !number(p, last, end.offset, ", over ") ||
      !number(p, last, end.oldSize, " bytes") || p != last ||
      line != endLine(end.size, end.checksum, end.offset, end.oldSize)) {
    return std::nullopt;
  }
  return end;
}

// A placeholder: the old content's length and the time of the last store.
std::optional<std::pair<uint64_t, ClockTime>> parsePending(std::string_view line) {
  line = unpadded(line);
  if (!line.starts_with(kPendingPrefix)) return std::nullopt;
  const char* p = line.data() + kPendingPrefix.size();
  const char* last = line.data() + line.size();
  uint64_t oldSize = 0;
  if (!number(p, last, oldSize, " bytes, last stored ")) return std::nullopt;
  ClockTime stored;
  const auto [dot, ec] = std::from_chars(p, last, stored.sec);
  if (ec != std::errc() || dot == last || *dot != '.') return std::nullopt;
  const auto [end, ec2] = std::from_chars(dot + 1, last, stored.nsec);
  if (ec2 != std::errc() || end != last || stored.nsec < 0 || stored.nsec >= kNsPerSec) {
    return std::nullopt;
  }
  if (line != pendingLine(oldSize, stored)) return std::nullopt;
  return std::pair{oldSize, stored};
}

// Takes the next line of `body` if it is "#" and `length` more characters; they go to `out`.
bool takeLine(std::string_view& body, size_t length, std::string& out) {
  if (body.size() < length + 2 || body[0] != '#' || body[length + 1] != '\n') return false;
  out.append(body.substr(1, length));
  body.remove_prefix(length + 2);
  return true;
}

// The new content and the old blocks' checksums that the body of a journal of the current
// format (from its offset to its end line) holds, when it is whole and matches `end`.
std::optional<std::pair<std::string, std::vector<uint64_t>>> decodeBody(std::string_view body,
                                                                        const End& end) {
  const size_t base64Size = static_cast<size_t>((end.size + 2) / 3 * 4);
  std::string base64;
  base64.reserve(base64Size);
  for (size_t left = base64Size; left > 0;) {
    const size_t n = std::min(left, kLineChars);
    if (!takeLine(body, n, base64)) return std::nullopt;
    left -= n;
  }
  const size_t blocks = oldBlocks(end.oldSize, end.size).size();
  std::string digits;
  for (size_t left = blocks; left > 0;) {
    const size_t n = std::min(left, kChecksumsPerLine);
    if (!takeLine(body, 16 * n, digits)) return std::nullopt;
    left -= n;
  }
  if (!body.empty()) return std::nullopt;
  std::optional<std::string> content = decodeBase64(base64);
  // The stated size is checked on its own: Base64 of a few bytes more or less can have the
  // same length.
  if (!content || content->size() != end.size || fnv1a64(*content) != end.checksum) {
    return std::nullopt;
  }
  std::vector<uint64_t> checksums(blocks);
  for (size_t i = 0; i < blocks; ++i) {
    const auto [next, ec] =
        std::from_chars(digits.data() + 16 * i, digits.data() + 16 * (i + 1), checksums[i], 16);
    if (ec != std::errc() || next != digits.data() + 16 * (i + 1)) return std::nullopt;
  }
  return std::pair{std::move(*content), std::move(checksums)};
}

// Whether `start`, the file's bytes up to the journal's Base64, is what a rewrite of the old
// content (known by its blocks' checksums) with `next` can have left, as a kill leaves it (a
// write stopped at a page boundary) or a crash (at a sector boundary): each block the old one or
// the new one, and past the old content each block the journal's own head or the new content.
bool startIsOldNewOrMix(std::string_view start, std::string_view next,
                        const std::vector<uint64_t>& checksums, const End& end) {
  const std::vector<Block> blocks = oldBlocks(end.oldSize, end.size);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [a, b] = blocks[i];
    const std::string_view here = start.substr(a, b - a);
    const bool old = fnv1a64(here) == checksums[i];
    const bool renewed = b <= next.size() && here == next.substr(a, b - a);
    if (!old && !renewed) return false;
  }
  if (end.size > end.oldSize) {
    const std::string journalHead = head(end.oldSize, end.offset);
    for (uint64_t a = end.oldSize; a < end.size;) {
      const uint64_t b = std::min(end.size, (a / kBlock + 1) * kBlock);
      const std::string_view here = start.substr(a, b - a);
      if (here != next.substr(a, b - a) &&
          here != std::string_view(journalHead).substr(a - end.oldSize, b - a)) {
        return false;
      }
      a = b;
    }
  }
  return true;
}

// Whether the journal's head, past what the rewrite overwrites, is where the end line puts
// it: so that an end line whose old length is wrong is not taken for this file's.
bool headInPlace(std::string_view start, const End& end) {
  const uint64_t from = std::max(end.oldSize, end.size);
  const std::string journalHead = head(end.oldSize, end.offset);
  return start.substr(from) == std::string_view(journalHead).substr(from - end.oldSize);
}

// A complete journal of the current format whose end line `line`, `end`, is the file's last.
Result<JournalState> readComplete(const FileBytes& file, size_t lineLength, const End& end) {
  JournalState none;
  const uint64_t endAt = file.size() - lineLength - 1;
  // Both contents lie before the end line, which bounds every length below.
  if (end.oldSize > endAt || end.size > endAt || end.offset > endAt ||
      end.offset != base64Offset(end.oldSize, end.size)) {
    return none;
  }
  Result<std::string> body = file.upTo(end.offset, static_cast<size_t>(endAt - end.offset));
  if (!body) return fail(body.error());
  auto decoded = decodeBody(*body, end);
  if (!decoded) return none;
  Result<std::string> start = file.upTo(0, static_cast<size_t>(end.offset));
  if (!start) return fail(start.error());
  if (start->size() != end.offset || !headInPlace(*start, end)) return none;
  JournalState state;
  state.from = end.oldSize;
  if (startIsOldNewOrMix(*start, decoded->first, decoded->second, end)) {
    state.end = JournalEnd::Complete;
    state.content = std::move(decoded->first);
  } else {
    state.end = JournalEnd::Edited;
  }
  return state;
}

// A complete journal of the previous format, whose end line is the end of `tail`: its content,
// whatever the start of the file holds.
Result<JournalState> readOldComplete(const FileBytes& file, std::string_view line) {
  JournalState none;
  if (!line.starts_with(kOldEndPrefix)) return none;
  uint64_t newSize = 0, checksum = 0, offset = 0;
  const char* p = line.data() + kOldEndPrefix.size();
  const char* last = line.data() + line.size();
  if (!number(p, last, newSize, " bytes, checksum ") || !number(p, last, checksum, ", at ", 16) ||
      !number(p, last, offset, "") || p != last ||
      std::string(line) + "\n" != oldEndLine(newSize, checksum, offset)) {
    return none;
  }
  const uint64_t endAt = file.size() - line.size() - 1;
  if (offset > endAt) return none;
  Result<std::string> body = file.upTo(offset, static_cast<size_t>(endAt - offset));
  if (!body) return fail(body.error());
  std::string_view rest = *body;
  std::string base64;
  base64.reserve(rest.size());
  while (!rest.empty()) {
    const size_t lineEnd = rest.find('\n');
    if (rest[0] != '#' || lineEnd == std::string_view::npos || lineEnd - 1 > kLineChars) {
      return none;
    }
    base64.append(rest.substr(1, lineEnd - 1));
    rest.remove_prefix(lineEnd + 1);
  }
  std::optional<std::string> content = decodeBase64(base64);
  if (!content || content->size() != newSize || fnv1a64(*content) != checksum) return none;
  JournalState state;
  state.end = JournalEnd::Complete;
  state.content = std::move(*content);
  return state;
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

Journal encodeJournal(std::string_view old, std::string_view next, ClockTime lastStore) {
  const uint64_t offset = base64Offset(old.size(), next.size());
  std::string base64;
  appendBase64(base64, next);
  const std::vector<Block> blocks = oldBlocks(old.size(), next.size());
  const std::string end = endLine(next.size(), fnv1a64(next), offset, old.size());
  const std::string pending = pendingLine(old.size(), lastStore);
  const size_t lineLength = std::max(end.size(), pending.size());

  Journal journal;
  std::string& out = journal.appended;
  out = head(old.size(), offset);
  out.reserve(out.size() + base64.size() + base64.size() / kLineChars * 2 + blocks.size() * 17 +
              blocks.size() / kChecksumsPerLine * 2 + 2 * lineLength + 4);
  for (size_t at = 0; at < base64.size(); at += kLineChars) {
    out += '#';
    out.append(base64, at, kLineChars);
    out += '\n';
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % kChecksumsPerLine == 0) out += '#';
    out += hex16(fnv1a64(old.substr(blocks[i].begin, blocks[i].end - blocks[i].begin)));
    if (i % kChecksumsPerLine == kChecksumsPerLine - 1 || i + 1 == blocks.size()) out += '\n';
  }
  journal.endAt = old.size() + out.size();
  out += padded(pending, lineLength);
  journal.endLine = padded(end, lineLength);
  return journal;
}

namespace {

// readJournalState, of the file's bytes however they are read.
Result<JournalState> journalState(const FileBytes& file) {
  const uint64_t size = file.size();
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kMaxLastLine + 1));
  if (tailSize == 0) return JournalState{};
  Result<std::string> tail = file.upTo(size - tailSize, tailSize);
  if (!tail) return fail(tail.error());
  if (tail->size() != tailSize) return JournalState{};  // cut short since the file was looked at
  const std::optional<std::string_view> line = lastLine(*tail, tailSize == size);
  if (!line) return JournalState{};
  if (const std::optional<End> end = parseEnd(*line)) {
    return readComplete(file, line->size(), *end);
  }
  if (const auto pending = parsePending(*line)) {
    // Only where the journal's first line stands at the offset that the placeholder gives.
    const auto [from, storedBefore] = *pending;
    if (from > size || size - from < kStart.size()) return JournalState{};
    Result<std::string> first = file.upTo(from, kStart.size());
    if (!first) return fail(first.error());
    if (*first != kStart) return JournalState{};
    JournalState state;
    state.end = JournalEnd::Unfinished;
    state.from = from;
    state.storedBefore = storedBefore;
    return state;
  }
  return readOldComplete(file, *line);
}

constexpr size_t kChunk = 64 * 1024;

// How many zero bytes a crash can leave after `before` bytes of old content: no more than the
// journal that a rewrite of that content appends, whose Base64 of the new text (the old state
// written anew, with a few pairs more) is about 4/3 of it, and the checksums of the old one a
// thirtieth. Four times the old content and 64 KiB holds that with room to spare; a longer run
// of zeros (a hole in a sparse file) is damage.
bool crashCanLeave(uint64_t before, uint64_t zeros) {
  return zeros <= 4 * before + kChunk;
}

// Whether the file holds zero bytes alone from `from` to its end (and is not cut short since it
// was looked at).
Result<bool> onlyZerosFrom(const FileBytes& file, uint64_t from) {
  for (uint64_t at = from; at < file.size();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, file.size() - at));
    Result<std::string> chunk = file.upTo(at, want);
    if (!chunk) return fail(chunk.error());
    if (chunk->size() != want || chunk->find_first_not_of('\0') != std::string::npos) return false;
    at += want;
  }
  return true;
}

// findJournal, of the file's bytes however they are read.
Result<std::optional<uint64_t>> journalStart(const FileBytes& file) {
  const uint64_t size = file.size();
  std::optional<uint64_t> firstZero;
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    Result<std::string> chunk = file.upTo(at, want);
    if (!chunk) return fail(chunk.error());
    if (chunk->size() != want) return std::optional<uint64_t>();
    if (const size_t found = chunk->find(kMarker); found != std::string::npos) {
      return std::optional<uint64_t>(at + found);
    }
    if (!firstZero) {
      if (const size_t zero = chunk->find('\0'); zero != std::string::npos) firstZero = at + zero;
    }
    if (at + want >= size) break;
    // The next chunk starts early enough to hold a marker cut by this one's end.
    at += want - (kMarker.size() - 1);
  }
  // No first line whole. A crash while the journal was appended, on a file system that commits
  // a file's size before its data, leaves zero bytes where the data did not reach the disk: the
  // file ends in zeros alone from its first zero byte on, after the old content or after a part
  // of the first line. (Text in UTF-16 has zero bytes of its own, and other bytes after them.)
  uint64_t end = size;
  if (firstZero && crashCanLeave(*firstZero, size - *firstZero)) {
    Result<bool> zeros = onlyZerosFrom(file, *firstZero);
    if (!zeros) return fail(zeros.error());
    if (*zeros) end = *firstZero;
  }
  // Cut within its first line, the journal is the end of the file (before its zeros) that
  // begins that line. Before zeros, a line feed alone is the old content's last byte rather
  // than the journal's first: a crash that left the journal's first byte unwritten left the rest
  // of the page unwritten too.
  const size_t longest =
      static_cast<size_t>(std::min<uint64_t>(std::max(kStart.size(), kOldStart.size()) - 1, end));
  const size_t shortest = end < size ? 2 : 1;
  Result<std::string> tail = file.upTo(end - longest, longest);
  if (!tail) return fail(tail.error());
  if (tail->size() != longest) return std::optional<uint64_t>();
  for (size_t k = longest; k >= shortest; --k) {
    const std::string_view part = std::string_view(*tail).substr(longest - k);
    if (kStart.starts_with(part) || kOldStart.starts_with(part)) {
      return std::optional<uint64_t>(end - k);
    }
  }
  if (end < size) return std::optional<uint64_t>(end);
  return std::optional<uint64_t>();
}

}  // namespace

Result<JournalState> readJournalState(int fd, uint64_t size, std::string_view path) {
  return journalState(FileBytes(fd, size, path));
}

Result<JournalState> readJournalState(std::string_view content) {
  return journalState(FileBytes(content));
}

Result<std::optional<uint64_t>> findJournal(int fd, uint64_t size, std::string_view path) {
  return journalStart(FileBytes(fd, size, path));
}

Result<std::optional<uint64_t>> findJournal(std::string_view content) {
  return journalStart(FileBytes(content));
}

}  // namespace et
