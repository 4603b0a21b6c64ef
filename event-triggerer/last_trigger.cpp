// The reading side of the state file; the writer is in last_trigger_writer.cpp.
#include "event-triggerer/last_trigger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace

Result<lastTrigger> readLastTrigger(std::string_view path) {
  return decodeDocument(yaml::composeFile(path, O_RDONLY | O_CREAT, 0600));
}

Result<std::optional<lastTrigger>> readLastTriggerIfPresent(std::string_view path) {
  // A run replaces the file by renaming a new one over it, so it never goes missing between
  // this look and the open; every other failure is the open's to report, in its own words.
  const std::string file(path);
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT && ::stat(folder.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return std::optional<lastTrigger>();
  }
  Result<lastTrigger> state = decodeDocument(yaml::composeFile(path, O_RDONLY));
  if (!state) return fail(state.error());
  return std::optional<lastTrigger>(std::move(*state));
}

Result<lastTrigger> decodeLastTrigger(std::string_view text) {
  return decodeDocument(yaml::composeText(text));
}

}  // namespace et
