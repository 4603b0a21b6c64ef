#include "event-triggerer/config.h"

#include <fcntl.h>

#include "yaml/compose.h"
#include "yaml/decode.h"

namespace et {
namespace {

using yaml::Decoder;
using yaml::NodeId;

Status decodeRule(Decoder& d, NodeId node, targetRule& rule, bool& ok) {
  Result<Decoder::Shape> shape = d.readMapping(node, "targetRule", [&](NodeId key, NodeId value) {
    Result<std::optional<std::string_view>> name = d.readName(key);
    if (!name) return Status(fail(name.error()));
    Result<bool> read = true;
    if (*name == "period") {
      read = d.readUint32(value, rule.Period);
    } else if (*name == "enabled") {
      read = d.readBool(value, rule.Enabled);
    }
    return read ? Status() : Status(fail(read.error()));
  });
  if (!shape) return fail(shape.error());
  ok = *shape != Decoder::Shape::Mismatch;
  return {};
}

Status decodeTargets(Decoder& d, NodeId node, targetRules& targets, bool& ok) {
  Result<Decoder::Shape> shape =
      d.readMapping(node, "map[string]targetRule", [&](NodeId key, NodeId value) {
        Result<std::optional<std::string_view>> name = d.readName(key);
        if (!name) return Status(fail(name.error()));
        if (!*name) return Status();
        std::string target(**name);
        targetRule rule;
        bool read = false;
        if (Status s = decodeRule(d, value, rule, read); !s) return s;
        // A repeated target replaces the earlier entry as a whole.
        if (read) targets.insert_or_assign(std::move(target), rule);
        return Status();
      });
  if (!shape) return fail(shape.error());
  ok = *shape != Decoder::Shape::Mismatch;
  return {};
}

Status decodeRules(Decoder& d, NodeId node, config& out) {
  Result<Decoder::Shape> shape =
      d.readMapping(node, "map[string]map[string]targetRule", [&](NodeId key, NodeId value) {
        Result<std::optional<std::string_view>> name = d.readName(key);
        if (!name) return Status(fail(name.error()));
        if (!*name) return Status();
        std::string event(**name);
        targetRules targets;
        bool read = false;
        if (Status s = decodeTargets(d, value, targets, read); !s) return s;
        if (read) out.Rules.insert_or_assign(std::move(event), std::move(targets));
        return Status();
      });
  if (!shape) return fail(shape.error());
  return {};
}

Result<config> decodeDocument(const yaml::Document& doc) {
  if (!doc.root) return fail("EOF");
  config out;
  Decoder d(doc);
  // Keys other than "rules" are skipped undecoded, so they may hold anything, anchors included;
  // a repeated "rules" adds its events to those read before.
  Result<Decoder::Shape> shape = d.readMapping(*doc.root, "config", [&](NodeId key, NodeId value) {
    Result<std::optional<std::string_view>> name = d.readName(key);
    if (!name) return Status(fail(name.error()));
    if (*name != "rules") return Status();
    return decodeRules(d, value, out);
  });
  if (!shape) return fail(shape.error());
  if (Status s = d.finish(); !s) return fail(s.error());
  return out;
}

}  // namespace

Result<config> readConfig(std::string_view path) {
  Result<yaml::OpenFile> file = yaml::OpenFile::open(path, O_RDONLY);
  if (!file) return fail(file.error());
  yaml::Source source = file->source();
  Result<yaml::Document> doc = yaml::compose(source);
  if (!doc) return fail(doc.error());
  return decodeDocument(*doc);
}

Result<config> decodeConfig(std::string_view text) {
  yaml::Source source = yaml::Source::text(text);
  Result<yaml::Document> doc = yaml::compose(source);
  if (!doc) return fail(doc.error());
  return decodeDocument(*doc);
}

}  // namespace et
