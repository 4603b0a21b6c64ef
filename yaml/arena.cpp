#include <algorithm>
#include <cstring>
#include <new>

#include "yaml/node.h"

namespace yaml {
namespace {
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kMaxBlockSize = 64 * 1024;
}  // namespace

std::string_view TextArena::store(const char* data, size_t size) {
  if (size == 0) return {};
  if (size > left_) {
    // A long text gets a block of its own, so the rest of the current block is not wasted.
    if (size > kMaxBlockSize / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      std::memcpy(blocks_.back().get(), data, size);
      return {blocks_.back().get(), size};
    }
    // Blocks double from 1 KiB to 64 KiB: the texts of a small file share the pages that the
    // rest of the reader uses, and a large file still takes few allocations.
    blockSize_ = std::clamp(blockSize_ * 2, kFirstBlockSize, kMaxBlockSize);
    while (blockSize_ < size)
      blockSize_ *= 2;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    next_ = blocks_.back().get();
    left_ = blockSize_;
  }
  char* at = next_;
  std::memcpy(at, data, size);
  next_ += size;
  left_ -= size;
  return {at, size};
}

NodeId Document::add() {
  const size_t blocks = blocks_.size();
  const size_t capacity = blocks <= kGrowingBlocks
                              ? (kFirstBlock << blocks) - kFirstBlock
                              : kGrowingNodes + ((blocks - kGrowingBlocks) << kBlockShift);
  if (size_ == capacity) {
    const size_t nodes = blocks < kGrowingBlocks ? kFirstBlock << blocks : size_t{1} << kBlockShift;
    blocks_.emplace_back(static_cast<Node*>(::operator new(nodes * sizeof(Node))));
  }
  const auto id = static_cast<NodeId>(size_++);
  ::new (&mutableNode(id)) Node;
  return id;
}

}  // namespace yaml
