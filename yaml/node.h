// The node tree of one YAML document, as the composer builds it and the decoder reads it. A
// Document owns every node and every text; nodes refer to each other by index, and an alias is
// a reference to its anchor's node, never a copy of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "yaml/resolve.h"

namespace yaml {

using NodeId = uint32_t;

enum class Kind : uint8_t { Scalar, Sequence, Mapping, Alias };

struct Node {
  std::string_view text;  // a scalar's value after quoting and escapes; an alias's anchor name
  std::string_view tag;   // the explicit tag as the reader reports it (a full URI), or empty
  uint32_t first = 0;     // a collection's children in Document::children; an alias's target
  uint32_t count = 0;     // a collection's number of children (keys and values interleaved)
  uint32_t line = 0;      // counted from 1
  Kind kind = Kind::Scalar;
  bool plain = false;            // a scalar written without quotes or block indicators
  Tag explicitTag = Tag::Other;  // the standard tag that `tag` names; Other when none or unknown
};

// Owns the texts of a document in stable blocks, so that the views in nodes stay valid.
class TextArena {
 public:
  std::string_view store(const char* data, size_t size);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

class Document {
 public:
  // The root node; empty when the stream held no document at all.
  std::optional<NodeId> root;

  const Node& node(NodeId id) const { return nodes_[id]; }
  size_t size() const { return nodes_.size(); }
  std::span<const NodeId> children(const Node& n) const {
    return {children_.data() + n.first, n.count};
  }

 private:
  friend class Composer;
  std::vector<Node> nodes_;
  std::vector<NodeId> children_;
  TextArena texts_;
};

}  // namespace yaml
