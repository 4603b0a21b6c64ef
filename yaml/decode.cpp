/*
 * Implements the Decoder's typed reads over a composed Document. Each read first passes its node
 * through visit, which follows an alias to its target and keeps that alias marked until the
 * returned Expansion is destroyed, so an alias met again inside its own target fails. Every visit
 * and every merge key goes through count, which bounds the share of nodes reached through aliases.
 * scalarTag classifies a scalar and checkTag holds it to its explicit tag. A node of the wrong
 * kind or type goes to typeError, and finish joins those messages into one failure.
 */
#include "yaml/decode.h"

#include <cmath>
#include <type_traits>

#include "base/base64.h"
#include "fmt/format.h"
#include "yaml/numeral.h"

namespace yaml {
namespace {

// describe shortens a tag with this prefix to the "!!" form, so "tag:yaml.org,2002:int" becomes
// "!!int".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The share of decoded nodes that may come from alias expansion: generous for documents of
// ordinary size, tightening as the decode grows, so that a small document whose aliases
// multiply it fails long before it costs much time or memory.
double allowedAliasRatio(uint64_t decoded) {
  constexpr double kLow = 400'000, kHigh = 4'000'000;
  if (decoded <= kLow) return 0.99;
  if (decoded >= kHigh) return 0.10;
  // Between the bounds the share falls linearly: at 2,200,000 nodes it is 0.99 - 0.89 * (1,800,000
  // / 3,600,000) = 0.545.
  return 0.99 - 0.89 * ((static_cast<double>(decoded) - kLow) / (kHigh - kLow));
}

// Called only for a scalar already resolved to Bool, so any bool word not listed here, such as
// "off", reads as false.
bool isTrueWord(std::string_view text) {
  return text == "y" || text == "Y" || text == "yes" || text == "Yes" || text == "YES" ||
         text == "true" || text == "True" || text == "TRUE" || text == "on" || text == "On" ||
         text == "ON";
}

// A numeral read as a float: a float's value, or an integer's (an integer tagged !!float).
std::optional<double> floatValue(std::string_view text) {
  if (std::optional<double> f = readFloat(text)) return f;
  if (std::optional<Integer> i = readInteger(text)) {
    // An integer too large for 64 bits becomes an infinity of its sign, not a wrapped value.
    const double magnitude = i->overflow ? HUGE_VAL : static_cast<double>(i->magnitude);
    return i->negative ? -magnitude : magnitude;
  }
  return std::nullopt;
}

// The scalar's text in a type error: cut to 7 bytes and "..." when longer than 10.
std::string_view excerpt(std::string_view text, bool& cut) {
  // For `a_rather_long_word` (18 bytes) this gives `a_rathe`, and the caller adds "...".
  cut = text.size() > 10;
  return cut ? text.substr(0, 7) : text;
}

}  // namespace

et::Result<Decoder::Visit> Decoder::visit(NodeId id) {
  if (et::Status counted = count(); !counted) return et::fail(counted.error());
  const Node& n = doc_.node(id);
  if (n.kind != Kind::Alias) return Visit{id, std::nullopt};
  // Sized only on the first alias, so a document without aliases never allocates it.
  if (active_.empty()) active_.resize(doc_.size());
  // The mark stays set while the target is decoded, directly or through a merge frame, so meeting
  // this alias again means the anchor contains itself.
  if (active_[id])
    return et::fail(fmt::format("yaml: anchor '{}' value contains itself", n.text()));
  active_[id] = 1;
  ++aliasDepth_;
  // The Expansion undoes the mark and depth through leave when destroyed, even when the count
  // below fails and v is discarded.
  Visit v{n.first, Expansion(*this, id)};
  // A second count for the target, now inside the alias, so the target is charged as aliased.
  if (et::Status counted = count(); !counted) return et::fail(counted.error());
  return v;
}

void Decoder::leave(NodeId alias) {
  active_[alias] = 0;
  --aliasDepth_;
}

et::Status Decoder::count() {
  ++decoded_;
  if (aliasDepth_ > 0) ++aliased_;
  // Small decodes cannot fail: 100 aliased and 1000 decoded nodes must both be passed first.
  if (aliased_ > 100 && decoded_ > 1000 &&
      static_cast<double>(aliased_) / static_cast<double>(decoded_) > allowedAliasRatio(decoded_)) {
    return et::fail("yaml: document contains excessive aliasing");
  }
  return {};
}

Tag Decoder::scalarTag(const Node& n) const {
  // Untagged: a plain scalar resolves from its text, and a quoted or block scalar is a string.
  if (!n.tagged()) return n.plain ? resolvePlain(n.text()) : Tag::Str;
  switch (n.explicitTag) {
    case Tag::Map:
    case Tag::Seq:
      // Other is accepted by no read, so a scalar tagged as a collection becomes a type error.
      return Tag::Other;
    case Tag::Other:
      // "!" alone is the non-specific tag, which makes a scalar a string.
      return doc_.tag(n) == "!" ? Tag::Str : Tag::Other;
    default:
      return n.explicitTag;
  }
}

et::Status Decoder::checkTag(const Node& n) {
  if (!n.tagged()) return {};
  const Tag tag = n.explicitTag;
  switch (tag) {
    case Tag::Null:
    case Tag::Bool:
    case Tag::Int:
    case Tag::Float:
    case Tag::Timestamp:
    case Tag::Merge: {
      // The text must resolve as if plain to the tag it carries: `!!int ten` resolves to Str and
      // fails, while `!!int "7"` passes, since quoting is not considered here.
      const Tag own = resolvePlain(n.text());
      if (own == tag || (tag == Tag::Float && own == Tag::Int)) return {};
      return et::fail(fmt::format("yaml: cannot decode {} `{}` as a {}", shortTag(own), n.text(),
                                  shortTag(tag)));
    }
    case Tag::Binary:
      // checkTag runs before readName's switch, so readName can dereference the decoded result
      // without checking it again.
      if (et::decodeBase64(n.text())) return {};
      return et::fail("yaml: !!binary value contains invalid base64 data");
    default:
      return {};
  }
}

bool Decoder::isMergeKey(const Node& n) {
  if (n.kind != Kind::Scalar || n.text() != "<<") return false;
  // A quoted "<<" is an ordinary name, as is one tagged !!str.
  return !n.tagged() ? n.plain : n.explicitTag == Tag::Merge;
}

std::string Decoder::describe(const Node& n) const {
  std::string tag;
  if (const std::string_view written = doc_.tag(n); !written.empty() && written != "!") {
    tag = written.starts_with(kTagPrefix) ? "!!" + std::string(written.substr(kTagPrefix.size()))
                                          : std::string(written);
  } else if (n.kind == Kind::Mapping) {
    tag = "!!map";
  } else if (n.kind == Kind::Sequence) {
    tag = "!!seq";
  } else {
    tag = shortTag(scalarTag(n));
  }
  if (n.kind != Kind::Scalar) return tag;
  bool cut = false;
  const std::string_view text = excerpt(n.text(), cut);
  return fmt::format("{} `{}{}`", tag, text, cut ? "..." : "");
}

void Decoder::typeError(const Node& n, std::string_view type) {
  // The line is that of the node past any alias, so a mistyped value reached through an alias is
  // reported at its anchor.
  typeErrors_.push_back(
      fmt::format("line {}: cannot unmarshal {} into {}", n.line, describe(n), type));
}

et::Status Decoder::pushMerge(std::vector<Frame>& frames, NodeId value) {
  et::Result<Visit> v = visit(value);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  // A sequence counts only when written in place; one reached through an alias fails, as does any
  // scalar, including an empty value.
  const bool fits = n.kind == Kind::Mapping || (n.kind == Kind::Sequence && !v->expansion);
  if (!fits) return et::fail("yaml: map merge requires map or sequence of maps as the value");
  if (frames.size() >= kMaxDepth) {
    return et::fail(fmt::format("yaml: line {}: exceeded max depth of {}", n.line, kMaxDepth));
  }
  // A sequence frame counts down from its end, so the first mapping's entries reach the caller
  // last and overwrite the others.
  const uint32_t next = n.kind == Kind::Sequence ? n.count : 0;
  // Moving the Expansion into the frame keeps the alias marked until the frame is popped.
  frames.push_back({v->id, next, std::move(v->expansion)});
  return {};
}

et::Status Decoder::pushMerged(std::vector<Frame>& frames, NodeId element) {
  et::Result<Visit> v = visit(element);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  if (n.kind != Kind::Mapping) {
    return et::fail("yaml: map merge requires map or sequence of maps as the value");
  }
  if (frames.size() >= kMaxDepth) {
    return et::fail(fmt::format("yaml: line {}: exceeded max depth of {}", n.line, kMaxDepth));
  }
  frames.push_back({v->id, 0, std::move(v->expansion)});
  return {};
}

et::Result<std::optional<std::string_view>> Decoder::readName(NodeId id) {
  et::Result<Visit> v = visit(id);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  if (n.kind != Kind::Scalar) {
    typeError(n, "string");
    return std::nullopt;
  }
  if (et::Status fits = checkTag(n); !fits) return et::fail(fits.error());
  switch (scalarTag(n)) {
    case Tag::Null:
      // A null key gives an engaged empty name, which still reaches the field callback.
      return std::string_view();
    case Tag::Binary:
      // scratch_ is overwritten by the next !!binary name.
      scratch_ = *et::decodeBase64(n.text());
      return std::string_view(scratch_);
    default:
      return n.text();
  }
}

template <typename T>
et::Result<bool> Decoder::readNumber(NodeId id, T& out) {
  static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>);
  constexpr std::string_view kType = std::is_same_v<T, uint32_t> ? "uint32" : "int64";
  et::Result<Visit> v = visit(id);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  if (n.kind != Kind::Scalar) {
    typeError(n, kType);
    return false;
  }
  std::optional<T> value;
  // The common case, a plain decimal number, is read in one pass: a text that reads as an
  // integer is never one of the other types.
  std::optional<Integer> integer;
  // An untagged plain scalar that reads as an integer can resolve to nothing else, so tag checks
  // are skipped.
  if (!n.tagged() && n.plain && (integer = readInteger(n.text()))) {
    value = integer->to<T>();
  } else {
    if (et::Status fits = checkTag(n); !fits) return et::fail(fits.error());
    switch (scalarTag(n)) {
      case Tag::Null:
        value = 0;
        break;
      case Tag::Int:
        value = readInteger(n.text())->to<T>();
        break;
      case Tag::Float:
        value = floatTo<T>(*floatValue(n.text()));
        break;
      default:
        break;
    }
  }
  if (!value) {
    typeError(n, kType);
    return false;
  }
  // out is written only on success, so a type error leaves the caller's value as it was.
  out = *value;
  return true;
}

template et::Result<bool> Decoder::readNumber(NodeId, uint32_t&);
template et::Result<bool> Decoder::readNumber(NodeId, int64_t&);

et::Result<bool> Decoder::readBool(NodeId id, std::optional<bool>& out) {
  et::Result<Visit> v = visit(id);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  if (n.kind != Kind::Scalar) {
    typeError(n, "bool");
    return false;
  }
  if (et::Status fits = checkTag(n); !fits) return et::fail(fits.error());
  switch (scalarTag(n)) {
    case Tag::Null:
      out.reset();
      return true;
    case Tag::Bool:
      out = isTrueWord(n.text());
      return true;
    default:
      // A quoted "yes" resolves to Str and lands here as a type error.
      typeError(n, "bool");
      return false;
  }
}

et::Status Decoder::finish() const {
  if (typeErrors_.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& line : typeErrors_)
    text.append("\n  ").append(line);
  return et::fail(std::move(text));
}

}  // namespace yaml
