#include "event-triggerer-status/hooks_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/verdict.h"
#include "yaml/compose.h"
#include "yaml/decode.h"

namespace et {
namespace {

using yaml::Decoder;
using yaml::Kind;
using yaml::NodeId;

constexpr std::string_view kTargetKeys[] = {kPeriodKey, kEnabledKey};

// The edit distance of `a` and `b` (optimal string alignment: a character inserted, left out,
// changed, or two neighbours swapped), ASCII letters compared without their case: a key or a name
// in the wrong case is as likely a slip as a wrong letter.
size_t editDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // Three rows of the table: the one before the previous, the previous and the current.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The known name that `name` likely stands for: the nearest within a third of the known name's
// length in edits (at least one, at most `most`), the first of those nearest; nothing when none
// is that near.
std::optional<std::string_view> likelyMeant(std::string_view name,
                                            std::span<const std::string_view> known,
                                            size_t most = SIZE_MAX) {
  std::optional<std::string_view> nearest;
  size_t best = SIZE_MAX;
  for (const std::string_view candidate : known) {
    const size_t allowed = std::min(most, std::max<size_t>(1, candidate.size() / 3));
    // Far longer or shorter names cannot be near, and are not worth the table.
    const size_t apart =
        std::max(name.size(), candidate.size()) - std::min(name.size(), candidate.size());
    if (apart > allowed) continue;
    const size_t d = editDistance(name, candidate);
    if (d <= allowed && d < best) {
      best = d;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

// An event or target name in a finding: bare when it is a supported one, as the command's own
// texts write them, otherwise quoted, so that an empty or odd name still shows.
std::string named(std::string_view name) {
  if (eventSupported(name) || targetTypeSupported(name)) return std::string(name);
  return quoted(name);
}

// Where a key given twice stands: "on lines 3 and 5", or "on line 3" for two in one flow mapping.
std::string linesOf(uint32_t first, uint32_t line) {
  return first == line ? fmt::format("on line {}", line)
                       : fmt::format("on lines {} and {}", first, line);
}

std::string pairName(std::string_view event, std::string_view target) {
  return named(event) + "/" + named(target);
}

std::string knownNames(std::span<const std::string_view> names) {
  std::string text = "the command knows ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

bool isTargetKey(std::string_view name) {
  return name == kPeriodKey || name == kEnabledKey;
}

std::string unsupportedEvent(std::string_view name) {
  std::string text = "unsupported event " + named(name) + ", skipped with its targets: ";
  if (const auto meant = likelyMeant(name, kSupportedEvents)) {
    return text + "did you mean " + std::string(*meant) + "?";
  }
  if (targetTypeSupported(name)) {
    return text + std::string(name) + " is a target, which goes under an event";
  }
  if (isTargetKey(name)) return text + quoted(name) + " goes in the entry of a target";
  return text + knownNames(kSupportedEvents);
}

std::string unsupportedTarget(std::string_view name, std::string_view event) {
  std::string text = "unsupported target " + named(name) + " of " + named(event) + ", skipped: ";
  if (const auto meant = likelyMeant(name, kSupportedTargets)) {
    return text + "did you mean " + std::string(*meant) + "?";
  }
  if (eventSupported(name)) {
    return text + std::string(name) + " is an event, which goes under \"rules\"";
  }
  if (isTargetKey(name)) {
    return text + quoted(name) + " goes in the entry of a target, such as ADMIN";
  }
  return text + knownNames(kSupportedTargets);
}

// With `noPeriod`, the key likely meant "period", and the pair has none: what that leaves it is
// said here, where its cause is, rather than in a finding of its own.
std::string unknownKey(std::string_view name, const std::string& pair, bool noPeriod = false) {
  std::string text = "unknown key " + quoted(name) + " in " + pair + ", ignored";
  text += noPeriod ? ", so the pair has no period and is triggered on every run: " : ": ";
  if (const auto meant = likelyMeant(name, kTargetKeys)) {
    return text + "did you mean " + quoted(*meant) + "?";
  }
  return text + "a target's entry takes \"period\" and \"enabled\"";
}

// Where the entries that count stand, as the decoder takes them (a later entry of a name
// replaces an earlier one whole): each event's key, and each of its targets' key with whether
// its entry gives a period.
struct TargetSeen {
  uint32_t line = 0;
  bool periodGiven = false;
  // The finding of a key that likely meant "period" (its index among the findings), and its
  // text for a pair that is left without one.
  std::optional<size_t> periodSlip;
  std::string periodSlipText;
};
struct EventSeen {
  uint32_t line = 0;
  std::map<std::string, TargetSeen, std::less<>> targets;
};

// One walk over the document, in the decoder's order, collecting the findings.
class Walk {
 public:
  explicit Walk(const yaml::Document& doc) : doc_(doc), decoder_(doc), looked_(doc.size()) {}

  std::vector<HooksFinding> run(const config& rules);

 private:
  // What a repeated key says, from its name and the lines of its first and its repeated
  // occurrence; empty for one that is reported otherwise.
  using Repeat = std::function<std::string(std::string_view name, uint32_t first, uint32_t line)>;

  void topLevel(NodeId root);
  void rulesEntry(NodeId key, NodeId value);
  void eventEntry(NodeId key, NodeId value);
  void targetEntry(const std::string& event, bool supported, NodeId key, NodeId value,
                   EventSeen& seen);
  void periods(const config& rules);
  void repeatedKeys(NodeId node, const Repeat& say);
  // The entries of the mapping `node`, merge keys applied, each given to entry(key, value); how
  // many there were. The document decodes, so nothing fails here.
  template <typename Entry>
  size_t entries(NodeId node, Entry&& entry);
  std::string nameOf(NodeId key);
  uint32_t lineOf(NodeId id) const { return doc_.node(id).line; }
  NodeId pastAlias(NodeId id) const {
    const yaml::Node& n = doc_.node(id);
    return n.kind == Kind::Alias ? n.first : id;
  }
  void add(uint32_t line, std::string text) { findings_.push_back({line, std::move(text)}); }

  const yaml::Document& doc_;
  Decoder decoder_;
  // Per node: a mapping whose repeated keys have been looked for, or a key already reported, so
  // that a mapping that aliases or merge keys reach more than once is reported once.
  std::vector<uint8_t> looked_;
  std::vector<HooksFinding> findings_;
  std::map<std::string, EventSeen, std::less<>> events_;
};

template <typename Entry>
size_t Walk::entries(NodeId node, Entry&& entry) {
  size_t count = 0;
  (void)decoder_.readMapping(node, "", [&](NodeId key, NodeId value) -> Status {
    ++count;
    entry(key, value);
    return {};
  });
  return count;
}

std::string Walk::nameOf(NodeId key) {
  const Result<std::optional<std::string_view>> name = decoder_.readName(key);
  return name && *name ? std::string(**name) : std::string();
}

void Walk::repeatedKeys(NodeId node, const Repeat& say) {
  const NodeId mapping = pastAlias(node);
  const yaml::Node& n = doc_.node(mapping);
  if (n.kind != Kind::Mapping || looked_[mapping]) return;
  looked_[mapping] = 1;
  // Only the mapping's own keys: one that a merge key brings in and the mapping gives again is
  // the override that merge keys are for. Sorted by name, each name's keys stay in document
  // order, the first of them first.
  std::vector<std::pair<std::string, uint32_t>> keys;
  const std::span<const NodeId> children = doc_.children(n);
  keys.reserve(children.size() / 2);
  for (size_t i = 0; i + 1 < children.size(); i += 2) {
    const NodeId key = children[i];
    if (!Decoder::isMergeKey(doc_.node(key))) keys.emplace_back(nameOf(key), lineOf(key));
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1, first = 0; i < keys.size(); ++i) {
    if (keys[i].first != keys[first].first) {
      first = i;
    } else if (std::string text = say(keys[i].first, keys[first].second, keys[i].second);
               !text.empty()) {
      add(keys[i].second, std::move(text));
    }
  }
}

void Walk::topLevel(NodeId root) {
  repeatedKeys(root, [](std::string_view name, uint32_t first, uint32_t line) {
    if (name == kRulesKey) {
      return fmt::format("\"rules\" given twice, {}: the command takes the events of both",
                         linesOf(first, line));
    }
    return fmt::format("key {} given twice at the top level, {}: strict YAML readers refuse it",
                       quoted(name), linesOf(first, line));
  });
  bool rules = false;
  constexpr std::string_view kTopKeys[] = {kRulesKey};
  entries(root, [&](NodeId key, NodeId value) {
    const std::string name = nameOf(key);
    if (name == kRulesKey) {
      rules = true;
      rulesEntry(key, value);
    } else if (likelyMeant(name, kTopKeys, 1)) {
      // Any other key may hold anchors for the rules; only one this near "rules" is a slip.
      add(lineOf(key),
          "unknown key " + quoted(name) + " at the top level, ignored: did you mean \"rules\"?");
    }
  });
  if (!rules) add(lineOf(root), "no \"rules\" at the top level: the command sends nothing");
}

void Walk::rulesEntry(NodeId key, NodeId value) {
  repeatedKeys(value, [](std::string_view name, uint32_t first, uint32_t line) {
    return fmt::format("event {} given twice, {}: the command takes the later entry whole",
                       named(name), linesOf(first, line));
  });
  const size_t events = entries(value, [&](NodeId k, NodeId v) { eventEntry(k, v); });
  if (events == 0) add(lineOf(key), "\"rules\" holds no events: the command sends nothing");
}

void Walk::eventEntry(NodeId key, NodeId value) {
  std::string name = nameOf(key);
  const bool supported = eventSupported(name);
  if (!supported) add(lineOf(key), unsupportedEvent(name));
  EventSeen seen{.line = lineOf(key), .targets = {}};
  repeatedKeys(value, [&](std::string_view target, uint32_t first, uint32_t line) {
    return fmt::format("target {} of {} given twice, {}: the command takes the later entry whole",
                       named(target), named(name), linesOf(first, line));
  });
  const size_t targets =
      entries(value, [&](NodeId k, NodeId v) { targetEntry(name, supported, k, v, seen); });
  if (!supported) return;
  if (targets == 0) add(lineOf(key), "event " + name + " has no targets: nothing is sent for it");
  events_.insert_or_assign(std::move(name), std::move(seen));
}

void Walk::targetEntry(const std::string& event, bool supported, NodeId key, NodeId value,
                       EventSeen& seen) {
  std::string name = nameOf(key);
  const bool scheduled = supported && targetTypeSupported(name);
  if (supported && !scheduled) add(lineOf(key), unsupportedTarget(name, event));
  // Only for a finding: a large file's targets mostly have none.
  const auto pair = [&] { return pairName(event, name); };
  TargetSeen target;
  target.line = lineOf(key);
  repeatedKeys(value, [&](std::string_view k, uint32_t first, uint32_t line) -> std::string {
    if (!isTargetKey(k)) return {};  // an unknown key, reported as one each time
    return fmt::format("{} of {} given twice, {}: the later value counts", quoted(k), pair(),
                       linesOf(first, line));
  });
  entries(value, [&](NodeId k, NodeId) {
    const std::string field = nameOf(k);
    if (field == kPeriodKey) {
      target.periodGiven = true;
    } else if (field != kEnabledKey && !looked_[k]) {
      looked_[k] = 1;
      if (likelyMeant(field, kTargetKeys) == kPeriodKey) {
        target.periodSlip = findings_.size();
        target.periodSlipText = unknownKey(field, pair(), true);
      }
      add(lineOf(k), unknownKey(field, pair()));
    }
  });
  // Only the pairs that the command schedules can be triggered on every run.
  if (scheduled) seen.targets.insert_or_assign(std::move(name), std::move(target));
}

// The pairs that the command triggers on every run, at the line of the target that counts.
void Walk::periods(const config& rules) {
  for (const auto& [event, targets] : rules.Rules) {
    for (const auto& [target, rule] : targets) {
      if (skipOf(event, target, rule) || rule.Period >= kRunIntervalSec) continue;
      uint32_t line = 0;
      const TargetSeen* seen = nullptr;
      if (const auto e = events_.find(event); e != events_.end()) {
        line = e->second.line;
        if (const auto t = e->second.targets.find(target); t != e->second.targets.end()) {
          seen = &t->second;
          line = seen->line;
        }
      }
      const bool periodGiven = seen != nullptr && seen->periodGiven;
      if (rule.Period == 0 && !periodGiven && seen != nullptr && seen->periodSlip) {
        findings_[*seen->periodSlip].text = seen->periodSlipText;
        continue;
      }
      const std::string pair = pairName(event, target);
      if (rule.Period == 0) {
        add(line, fmt::format("{} has {}: it is triggered on every run, every minute under the "
                              "timer",
                              pair, periodGiven ? "period 0" : "no period"));
      } else {
        add(line, fmt::format("{} has a period of {}, less than the minute between the timer's "
                              "runs: it is triggered on every run",
                              pair, formatSeconds(rule.Period)));
      }
    }
  }
}

std::vector<HooksFinding> Walk::run(const config& rules) {
  if (!doc_.root) return {};
  topLevel(*doc_.root);
  periods(rules);
  std::stable_sort(findings_.begin(), findings_.end(),
                   [](const HooksFinding& a, const HooksFinding& b) { return a.line < b.line; });
  findings_.erase(std::unique(findings_.begin(), findings_.end()), findings_.end());
  return std::move(findings_);
}

}  // namespace

std::vector<HooksFinding> checkHooks(const yaml::Document& doc, const config& rules) {
  return Walk(doc).run(rules);
}

Result<HooksRead> readAndCheckHooks(std::string_view path) {
  const Result<yaml::Document> doc = yaml::composeFile(path);
  if (!doc) return fail(doc.error());
  Result<config> rules = decodeConfig(*doc);
  if (!rules) return fail(rules.error());
  HooksRead read{.rules = std::move(*rules), .findings = {}};
  read.findings = checkHooks(*doc, read.rules);
  return read;
}

}  // namespace et
