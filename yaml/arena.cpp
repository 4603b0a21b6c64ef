#include <algorithm>
#include <cstring>

#include "yaml/node.h"

namespace yaml {
namespace {
constexpr size_t kBlockSize = 64 * 1024;
}

std::string_view TextArena::store(const char* data, size_t size) {
  if (size == 0) return {};
  if (size > left_) {
    // A long text gets a block of its own, so the rest of the current block is not wasted.
    if (size > kBlockSize / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      std::memcpy(blocks_.back().get(), data, size);
      return {blocks_.back().get(), size};
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  char* at = next_;
  std::memcpy(at, data, size);
  next_ += size;
  left_ -= size;
  return {at, size};
}

NodeId Document::add() {
  if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<Node[]>(kBlock));
  return static_cast<NodeId>(size_++);
}

}  // namespace yaml
