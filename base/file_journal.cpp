#include "base/file_journal.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/read_at.h"

namespace et {
namespace {

constexpr std::string_view kStart =
    "\n# event-triggerer journal: the new content of this file follows\n";
constexpr std::string_view kEndPrefix = "# event-triggerer journal end: ";
constexpr size_t kLineChars = 76;
// The longest end line: three numbers of at most 20 digits and the words around them.
constexpr size_t kMaxEndLine = kEndPrefix.size() + 96;

std::string endLine(uint64_t size, uint64_t checksum, uint64_t offset) {
  char hex[16];
  for (int i = 15; i >= 0; --i, checksum >>= 4)
    hex[i] = "0123456789abcdef"[checksum & 15];
  std::string line(kEndPrefix);
  line.append(std::to_string(size)).append(" bytes, checksum ").append(hex, sizeof hex);
  line.append(", at ").append(std::to_string(offset)).append("\n");
  return line;
}

// Exactly `size` bytes at `offset`.
bool readExactly(int fd, char* out, size_t size, uint64_t offset) {
  const Result<size_t> got = readAt(fd, out, size, offset);
  return got && *got == size;
}

struct End {
  uint64_t size = 0, checksum = 0, offset = 0;
  size_t length = 0;  // of the end line
};

// The end line that `tail`, the last bytes of a file, finishes with; `whole` when the tail is
// the whole file. Only a line written exactly as endLine writes it counts, so that no other
// text is ever taken for one.
std::optional<End> parseEnd(std::string_view tail, bool whole) {
  if (tail.size() < 2 || tail.back() != '\n') return std::nullopt;
  const size_t lineStart = tail.rfind('\n', tail.size() - 2);
  if (lineStart == std::string_view::npos && !whole) return std::nullopt;
  const std::string_view line =
      tail.substr(lineStart == std::string_view::npos ? 0 : lineStart + 1);
  if (!line.starts_with(kEndPrefix)) return std::nullopt;
  End end;
  const char* p = line.data() + kEndPrefix.size();
  const char* last = line.data() + line.size();
  auto number = [&](uint64_t& value, int base, std::string_view after) {
    const auto [next, ec] = std::from_chars(p, last, value, base);
    if (ec != std::errc() || !std::string_view(next, last - next).starts_with(after)) return false;
    p = next + after.size();
    return true;
  };
  if (!number(end.size, 10, " bytes, checksum ") || !number(end.checksum, 16, ", at ") ||
      !number(end.offset, 10, "\n") || p != last) {
    return std::nullopt;
  }
  if (line != endLine(end.size, end.checksum, end.offset)) return std::nullopt;
  end.length = line.size();
  return end;
}

// The content that the journal's Base64 lines `body` (from its offset up to its end line)
// hold, when they are whole and match `end`.
std::optional<std::string> decodeBody(std::string_view body, const End& end) {
  std::string base64;
  base64.reserve(body.size());
  while (!body.empty()) {
    const size_t lineEnd = body.find('\n');
    if (body[0] != '#' || lineEnd == std::string_view::npos || lineEnd - 1 > kLineChars) {
      return std::nullopt;
    }
    base64.append(body.substr(1, lineEnd - 1));
    body.remove_prefix(lineEnd + 1);
  }
  std::optional<std::string> content = decodeBase64(base64);
  if (!content || content->size() != end.size || fnv1a64(*content) != end.checksum) {
    return std::nullopt;
  }
  return content;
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

std::string encodeJournal(std::string_view content, uint64_t size) {
  std::string base64;
  appendBase64(base64, content);
  const uint64_t offset = std::max<uint64_t>(size + kStart.size(), content.size());
  std::string out(kStart);
  out.reserve(static_cast<size_t>(offset - size) + base64.size() + base64.size() / kLineChars * 2 +
              kMaxEndLine);
  // The gap up to the offset: a blank line, or a comment line of spaces.
  if (const uint64_t gap = offset - size - kStart.size(); gap == 1) {
    out += '\n';
  } else if (gap > 1) {
    out += '#';
    out.append(static_cast<size_t>(gap - 2), ' ');
    out += '\n';
  }
  for (size_t at = 0; at < base64.size(); at += kLineChars) {
    out += '#';
    out.append(base64, at, kLineChars);
    out += '\n';
  }
  out += endLine(content.size(), fnv1a64(content), offset);
  return out;
}

std::optional<std::string> readCompleteJournal(int fd, uint64_t size) {
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kMaxEndLine + 1));
  std::string tail(tailSize, '\0');
  if (tailSize == 0 || !readExactly(fd, tail.data(), tailSize, size - tailSize))
    return std::nullopt;
  const std::optional<End> end = parseEnd(tail, tailSize == size);
  if (!end || end->offset + end->length > size) return std::nullopt;
  std::string body(static_cast<size_t>(size - end->length - end->offset), '\0');
  if (!readExactly(fd, body.data(), body.size(), end->offset)) return std::nullopt;
  return decodeBody(body, *end);
}

std::optional<uint64_t> findJournal(int fd, uint64_t size) {
  constexpr size_t kChunk = 64 * 1024;
  std::string chunk;
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    chunk.resize(want);
    if (!readExactly(fd, chunk.data(), want, at)) return std::nullopt;
    if (const size_t found = chunk.find(kStart); found != std::string::npos) return at + found;
    if (at + want >= size) {
      // Cut within its first line, the journal is the end of the file that begins that line.
      for (size_t k = std::min(kStart.size() - 1, chunk.size()); k > 0; --k) {
        if (kStart.starts_with(std::string_view(chunk).substr(chunk.size() - k))) {
          return size - k;
        }
      }
      break;
    }
    // The next chunk starts early enough to hold a marker cut by this one's end.
    at += want - (kStart.size() - 1);
  }
  return std::nullopt;
}

}  // namespace et
