// The order in which the state file lists names, at both levels: nameLess compares two names
// as sequences of code points (letters by code point, non-letters before letters, runs of
// digits by their number), and sortByKeyOrder puts a set of names into that order. Why the file
// has this order, the comparison step by step and checked examples: doc/state_format.md, "Key
// order".
//
// nameLess is not transitive for every set of names ("123" < "1e3" < "09" < "123"), so it must
// never be handed to std::sort, which may then give any order or read out of bounds.
// sortByKeyOrder is a stable merge sort over names given in byte order: the result depends only
// on the set of names, and it is exactly the comparison's order wherever that is a true order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace et {

// Whether name a comes before name b. Invalid UTF-8 bytes read as U+FFFD each, so two names
// that differ only there are equivalent (neither comes first).
bool nameLess(std::string_view a, std::string_view b);

// Reorders `items`, which must be in byte order of their names (as a std::map gives them), by
// nameLess of nameOf(item). `scratch` is working space, kept by the caller so that sorting many
// small sets allocates once. T should be cheap to copy (a pointer).
template <typename T, typename NameOf>
void sortByKeyOrder(std::vector<T>& items, std::vector<T>& scratch, NameOf nameOf) {
  const size_t n = items.size();
  const auto less = [&](const T& x, const T& y) { return nameLess(nameOf(x), nameOf(y)); };
  size_t firstOut = 1;
  while (firstOut < n && !less(items[firstOut], items[firstOut - 1]))
    ++firstOut;
  if (firstOut >= n) return;  // already in order, the usual case

  scratch.resize(n);
  T* from = items.data();
  T* to = scratch.data();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      if (mid < hi && less(from[mid], from[mid - 1])) {
        // Taking the right side only when it is strictly less keeps the merge stable.
        while (i < mid && j < hi)
          to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      }
      k = std::copy(from + i, from + mid, to + k) - to;
      std::copy(from + j, from + hi, to + k);
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace et
