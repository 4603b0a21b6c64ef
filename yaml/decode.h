// Lenient typed decoding of a composed Document: the building blocks from which a reader
// decodes its own record shape. Owns the bookkeeping that spans a whole decode: aliases being
// expanded (for self-containment and the expansion bound) and the type errors collected in
// document order.
//
// Each read* function returns an error only for the failures that stop decoding at once (an
// alias inside its own anchor, a tag that its scalar does not fit, a bad merge, too much
// aliasing, too deep a merge chain). A value of the wrong type is recorded as a type error and
// reported as false (Shape::Mismatch for a mapping), and decoding goes on; finish() then fails
// with all of them.
//
// A reader of a file builds its record shape from these: readFields for a record, readMap for
// a map from names to values of one type, readNumber and readBool for the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "yaml/compose.h"
#include "yaml/node.h"

namespace yaml {

class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(doc) {}

  // A key: its text as written; the empty name for a null. The view lasts as long as the
  // Document, except that of a !!binary key, which lasts until the next readName.
  et::Result<std::optional<std::string_view>> readName(NodeId id);
  // A number of type T (uint32_t or int64_t, "uint32" and "int64" in type errors): an integer
  // numeral in range, or a float truncated toward zero; 0 for a null.
  template <typename T>
  et::Result<bool> readNumber(NodeId id, T& out);
  // A boolean; absent for a null.
  et::Result<bool> readBool(NodeId id, std::optional<bool>& out);

  enum class Shape { Null, Entries, Mismatch };
  // A mapping: entry(key, value) for each entry in order, merge keys applied where they stand.
  // A null gives Shape::Null; anything else records a type error naming `type`.
  template <typename Entry>  // et::Status entry(NodeId key, NodeId value)
  et::Result<Shape> readMapping(NodeId id, std::string_view type, Entry&& entry);

  // A record: field(name, value) for each entry, as readMapping walks them; an entry whose key
  // is not a scalar is a type error and is skipped. Unknown names are the caller's to ignore.
  // The name's view lasts until the next name is read: a field that decodes further copies it.
  template <typename Field>  // et::Status field(std::string_view name, NodeId value)
  et::Result<Shape> readFields(NodeId id, std::string_view type, Field&& field);

  // A map from names to values into `out` (a std::map from std::string): read(node, value)
  // decodes each entry's value into a new Map::mapped_type and says whether it was one. A
  // later entry replaces an earlier one of the same name; one of the wrong type is left out.
  template <typename Map, typename Read>  // et::Result<bool> read(NodeId, Map::mapped_type&)
  et::Result<Shape> readMap(NodeId id, std::string_view type, Map& out, Read&& read);

  // The failure in the outcome of a read, if any: a value of the wrong type is not one.
  template <typename T>
  static et::Status failureOf(const et::Result<T>& read) {
    if (!read) return et::fail(read.error());
    return {};
  }

  // Fails with every recorded type error, in document order.
  et::Status finish() const;

  // Whether `n`, a key, is a merge key ("<<" plain, or tagged !!merge), whose entries readMapping
  // applies where it stands rather than passing it on.
  static bool isMergeKey(const Node& n);

 private:
  // An alias followed for as long as its target is being decoded.
  class Expansion {
   public:
    Expansion(Decoder& d, NodeId alias) : d_(&d), alias_(alias) {}
    Expansion(Expansion&& other) noexcept
        : d_(std::exchange(other.d_, nullptr)), alias_(other.alias_) {}
    Expansion(const Expansion&) = delete;
    Expansion& operator=(const Expansion&) = delete;
    ~Expansion() {
      if (d_ != nullptr) d_->leave(alias_);
    }

   private:
    Decoder* d_;
    NodeId alias_;
  };

  struct Visit {
    NodeId id;                           // the node to decode, past any alias
    std::optional<Expansion> expansion;  // the alias being followed, if any
  };

  struct Frame {
    NodeId node;    // a mapping whose entries are walked, or a sequence of merged mappings
    uint32_t next;  // the next child index; a merge sequence counts down from its end
    std::optional<Expansion> expansion;
  };

  et::Result<Visit> visit(NodeId id);
  void leave(NodeId alias);
  et::Status count();
  et::Status checkTag(const Node& n);
  Tag scalarTag(const Node& n) const;
  et::Status pushMerge(std::vector<Frame>& frames, NodeId value);
  et::Status pushMerged(std::vector<Frame>& frames, NodeId element);
  void typeError(const Node& n, std::string_view type);
  std::string describe(const Node& n) const;
  template <typename Entry>
  et::Status walk(NodeId mapping, Entry& entry);

  const Document& doc_;
  std::vector<uint8_t> active_;  // per node: an alias whose target is being decoded
  size_t aliasDepth_ = 0;
  uint64_t decoded_ = 0;
  uint64_t aliased_ = 0;
  std::vector<std::string> typeErrors_;
  std::string scratch_;  // the decoded text of a !!binary name
};

template <typename Field>
et::Result<Decoder::Shape> Decoder::readFields(NodeId id, std::string_view type, Field&& field) {
  return readMapping(id, type, [&](NodeId key, NodeId value) -> et::Status {
    et::Result<std::optional<std::string_view>> name = readName(key);
    if (!name) return et::fail(name.error());
    if (!*name) return {};
    return field(**name, value);
  });
}

template <typename Map, typename Read>
et::Result<Decoder::Shape> Decoder::readMap(NodeId id, std::string_view type, Map& out,
                                            Read&& read) {
  return readFields(id, type, [&](std::string_view name, NodeId value) -> et::Status {
    std::string key(name);
    typename Map::mapped_type decoded{};
    et::Result<bool> fits = read(value, decoded);
    if (!fits) return et::fail(fits.error());
    // Files list their names mostly in byte order: the end is then the right place.
    if (*fits) out.insert_or_assign(out.end(), std::move(key), std::move(decoded));
    return {};
  });
}

template <typename Entry>
et::Result<Decoder::Shape> Decoder::readMapping(NodeId id, std::string_view type, Entry&& entry) {
  et::Result<Visit> v = visit(id);
  if (!v) return et::fail(v.error());
  const Node& n = doc_.node(v->id);
  if (n.kind == Kind::Scalar) {
    if (et::Status fits = checkTag(n); !fits) return et::fail(fits.error());
    if (scalarTag(n) == Tag::Null) return Shape::Null;
  }
  if (n.kind != Kind::Mapping) {
    typeError(n, type);
    return Shape::Mismatch;
  }
  if (et::Status walked = walk(v->id, entry); !walked) return et::fail(walked.error());
  return Shape::Entries;
}

// The entries of a mapping in effect order. A merge key's mappings are walked where the key
// stands, through an explicit stack so that long merge chains cost no native stack.
template <typename Entry>
et::Status Decoder::walk(NodeId mapping, Entry& entry) {
  std::vector<Frame> frames;
  frames.push_back({mapping, 0, std::nullopt});
  while (!frames.empty()) {
    Frame& top = frames.back();
    const Node& n = doc_.node(top.node);
    if (n.kind == Kind::Sequence) {
      // A sequence of merged mappings, walked last to first so that the first one wins.
      if (top.next == 0) {
        frames.pop_back();
        continue;
      }
      const NodeId element = doc_.children(n)[--top.next];
      if (et::Status pushed = pushMerged(frames, element); !pushed) return pushed;
      continue;
    }
    if (top.next >= n.count) {
      frames.pop_back();
      continue;
    }
    const NodeId key = doc_.children(n)[top.next];
    const NodeId value = doc_.children(n)[top.next + 1];
    top.next += 2;
    if (isMergeKey(doc_.node(key))) {
      if (et::Status counted = count(); !counted) return counted;
      if (et::Status pushed = pushMerge(frames, value); !pushed) return pushed;
      continue;
    }
    if (et::Status done = entry(key, value); !done) return done;
  }
  return {};
}

}  // namespace yaml
