#include "event-triggerer/config.h"

#include <fcntl.h>

#include "yaml/compose.h"
#include "yaml/decode.h"

namespace et {
namespace {

using yaml::Decoder;
using yaml::NodeId;

// Whether a mapping read as one: a null is an empty one.
Result<bool> matched(const Result<Decoder::Shape>& shape) {
  if (!shape) return fail(shape.error());
  return *shape != Decoder::Shape::Mismatch;
}

Result<bool> decodeRule(Decoder& d, NodeId node, targetRule& rule) {
  return matched(d.readFields(node, "targetRule", [&](std::string_view name, NodeId value) {
    if (name == kPeriodKey) return Decoder::failureOf(d.readNumber(value, rule.Period));
    if (name == kEnabledKey) return Decoder::failureOf(d.readBool(value, rule.Enabled));
    return Status();
  }));
}

// A repeated event or target replaces the earlier entry as a whole.
Result<bool> decodeTargets(Decoder& d, NodeId node, targetRules& targets) {
  return matched(
      d.readMap(node, "map[string]targetRule", targets,
                [&](NodeId value, targetRule& rule) { return decodeRule(d, value, rule); }));
}

Status decodeRules(Decoder& d, NodeId node, config& out) {
  return Decoder::failureOf(d.readMap(
      node, "map[string]map[string]targetRule", out.Rules,
      [&](NodeId value, targetRules& targets) { return decodeTargets(d, value, targets); }));
}

Result<config> decodeComposed(const Result<yaml::Document>& doc) {
  if (!doc) return fail(doc.error());
  return decodeConfig(*doc);
}

}  // namespace

Result<config> readConfig(std::string_view path) {
  return decodeComposed(yaml::composeFile(path));
}

Result<config> decodeConfig(std::string_view text) {
  return decodeComposed(yaml::composeText(text));
}

Result<config> decodeConfig(const yaml::Document& doc) {
  if (!doc.root) return fail("EOF");
  config out;
  Decoder d(doc);
  // Keys other than "rules" are skipped undecoded, so they may hold anything, anchors included;
  // a repeated "rules" adds its events to those read before.
  const Status read = Decoder::failureOf(
      d.readFields(*doc.root, "config", [&](std::string_view name, NodeId value) {
        return name == kRulesKey ? decodeRules(d, value, out) : Status();
      }));
  if (!read) return fail(read.error());
  if (Status s = d.finish(); !s) return fail(s.error());
  return out;
}

}  // namespace et
