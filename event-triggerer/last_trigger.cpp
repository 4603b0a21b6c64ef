// The reading side of the state file; the writer is in last_trigger_writer.cpp.
#include "event-triggerer/last_trigger.h"

#include <fcntl.h>

#include "yaml/compose.h"
#include "yaml/decode.h"

namespace et {
namespace {

using yaml::Decoder;
using yaml::NodeId;

Status decodeTimes(Decoder& d, NodeId node, std::optional<targetTimes>& out, bool& ok) {
  targetTimes times;
  Result<Decoder::Shape> shape =
      d.readMapping(node, "map[string]int64", [&](NodeId key, NodeId value) {
        Result<std::optional<std::string_view>> name = d.readName(key);
        if (!name) return Status(fail(name.error()));
        if (!*name) return Status();
        std::string target(**name);
        int64_t time = 0;
        Result<bool> read = d.readInt64(value, time);
        if (!read) return Status(fail(read.error()));
        // Files come in key order, mostly byte order too: the end is then the right place.
        if (*read) times.insert_or_assign(times.end(), std::move(target), time);
        return Status();
      });
  if (!shape) return fail(shape.error());
  ok = *shape != Decoder::Shape::Mismatch;
  // An event given a null has no target map at all, which is not the same as an empty one.
  if (*shape == Decoder::Shape::Entries) out = std::move(times);
  return {};
}

Result<lastTrigger> decodeDocument(const yaml::Document& doc) {
  lastTrigger out;
  if (!doc.root) return out;
  Decoder d(doc);
  Result<Decoder::Shape> shape =
      d.readMapping(*doc.root, "map[string]map[string]int64", [&](NodeId key, NodeId value) {
        Result<std::optional<std::string_view>> name = d.readName(key);
        if (!name) return Status(fail(name.error()));
        if (!*name) return Status();
        std::string event(**name);
        std::optional<targetTimes> times;
        bool read = false;
        if (Status s = decodeTimes(d, value, times, read); !s) return s;
        // A repeated event replaces the earlier entry as a whole.
        if (read) out.insert_or_assign(out.end(), std::move(event), std::move(times));
        return Status();
      });
  if (!shape) return fail(shape.error());
  if (Status s = d.finish(); !s) return fail(s.error());
  return out;
}

}  // namespace

Result<lastTrigger> readLastTrigger(std::string_view path) {
  Result<yaml::OpenFile> file = yaml::OpenFile::open(path, O_RDONLY | O_CREAT, 0600);
  if (!file) return fail(file.error());
  yaml::Source source = file->source();
  Result<yaml::Document> doc = yaml::compose(source);
  if (!doc) return fail(doc.error());
  return decodeDocument(*doc);
}

Result<lastTrigger> decodeLastTrigger(std::string_view text) {
  yaml::Source source = yaml::Source::text(text);
  Result<yaml::Document> doc = yaml::compose(source);
  if (!doc) return fail(doc.error());
  return decodeDocument(*doc);
}

}  // namespace et
