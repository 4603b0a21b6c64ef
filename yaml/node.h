// The node tree of one YAML document, as the composer builds it and the decoder reads it. A
// Document owns every node and every text; nodes refer to each other by index, and an alias is
// a reference to its anchor's node, never a copy of it.
#pragma once

#include <bit>
#include <cstddef>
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

// 32 bytes: a document of 1 MiB can hold a million nodes.
struct Node {
  const char* textData = nullptr;  // see text()
  uint32_t textSize = 0;
  uint32_t tagIndex = 0;  // the explicit tag in Document::tag(); 0 when none
  uint32_t first = 0;     // a collection's children in Document::children; an alias's target
  uint32_t count = 0;     // a collection's number of children (keys and values interleaved)
  uint32_t line = 0;      // counted from 1
  Kind kind = Kind::Scalar;
  bool plain = false;            // a scalar written without quotes or block indicators
  Tag explicitTag = Tag::Other;  // the standard tag that the explicit tag names, else Other

  // A scalar's value after quoting and escapes are undone; an alias's anchor name.
  std::string_view text() const { return {textData, textSize}; }
  bool tagged() const { return tagIndex != 0; }
};
static_assert(sizeof(Node) == 32);

// Owns the texts of a document in stable blocks, so that the views in nodes stay valid.
class TextArena {
 public:
  std::string_view store(const char* data, size_t size);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t blockSize_ = 0;  // of the last block shared by several texts
};

class Document {
 public:
  // The root node; empty when the stream held no document at all.
  std::optional<NodeId> root;

  const Node& node(NodeId id) const { return slot(id); }
  size_t size() const { return size_; }
  std::span<const NodeId> children(const Node& n) const {
    return {children_.data() + n.first, n.count};
  }
  // The explicit tag as the reader reports it (a full URI such as "tag:yaml.org,2002:int").
  std::string_view tag(const Node& n) const { return tags_[n.tagIndex]; }

 private:
  friend class Composer;
  // Nodes live in blocks that are never moved, so growing the document never copies them.
  // The first blocks double from 64 nodes to 4096 (128 KiB), so a small file (every run reads
  // two) costs a block or two from the heap; after them every block holds 4096 nodes. A node
  // is constructed when it is added: the unused end of the last block is never written, and
  // so never made resident.
  static constexpr size_t kFirstBlockShift = 6;
  static constexpr size_t kFirstBlock = size_t{1} << kFirstBlockShift;
  static constexpr size_t kGrowingBlocks = 7;
  static constexpr size_t kBlockShift = kFirstBlockShift + kGrowingBlocks - 1;
  static constexpr size_t kGrowingNodes = (kFirstBlock << kGrowingBlocks) - kFirstBlock;
  struct FreeBlock {
    void operator()(Node* block) const { ::operator delete(block); }
  };
  NodeId add();
  Node& mutableNode(NodeId id) { return const_cast<Node&>(slot(id)); }
  const Node& slot(NodeId id) const {
    if (id < kGrowingNodes) {
      // Blocks 0 to k-1 hold (kFirstBlock << k) - kFirstBlock nodes.
      const size_t k = std::bit_width((size_t{id} >> kFirstBlockShift) + 1) - 1;
      return blocks_[k].get()[id - ((kFirstBlock << k) - kFirstBlock)];
    }
    const size_t rest = id - kGrowingNodes;
    return blocks_[kGrowingBlocks + (rest >> kBlockShift)]
        .get()[rest & ((size_t{1} << kBlockShift) - 1)];
  }

  std::vector<std::unique_ptr<Node, FreeBlock>> blocks_;
  size_t size_ = 0;
  std::vector<NodeId> children_;
  std::vector<std::string_view> tags_{std::string_view()};
  TextArena texts_;
};

}  // namespace yaml
