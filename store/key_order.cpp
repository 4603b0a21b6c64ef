// The name comparison of the state file's key order.
#include "store/key_order.h"

#include <cstdint>

#include "base/utf8.h"
#include "store/unicode.h"

namespace et {
namespace {

// The number of a run of digits: it starts at 0 or 1 and each digit d makes it n * 10 +
// (d - '0'), so a digit from another script counts for more than nine. Runs short enough to
// fit in 64 bits, all that occur in practice, stay in `small`; longer ones spill into base
// 2^32 limbs (least significant first) so that the comparison stays exact.
class RunNumber {
 public:
  explicit RunNumber(uint64_t start) : small_(start) {}

  void push(uint32_t digit) {
    if (limbs_.empty()) {
      uint64_t next;
      if (!__builtin_mul_overflow(small_, 10, &next) &&
          !__builtin_add_overflow(next, digit, &next)) {
        small_ = next;
        return;
      }
      limbs_ = {static_cast<uint32_t>(small_), static_cast<uint32_t>(small_ >> 32)};
    }
    uint64_t carry = digit;
    for (uint32_t& limb : limbs_) {
      const uint64_t v = uint64_t{limb} * 10 + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }

  // -1, 0 or 1 as this number is below, equal to or above the other.
  int compare(const RunNumber& other) const {
    if (limbs_.empty() && other.limbs_.empty()) {
      return small_ < other.small_ ? -1 : small_ > other.small_ ? 1 : 0;
    }
    // A spilled number is never below 2^64, so it exceeds any number that did not spill.
    if (limbs_.empty()) return -1;
    if (other.limbs_.empty()) return 1;
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size() ? -1 : 1;
    for (size_t k = limbs_.size(); k-- > 0;) {
      if (limbs_[k] != other.limbs_[k]) return limbs_[k] < other.limbs_[k] ? -1 : 1;
    }
    return 0;
  }

 private:
  uint64_t small_;
  std::vector<uint32_t> limbs_;  // empty while the number fits in small_
};

// Reads the run of digits that starts at text[pos]; returns its length in code points.
size_t readRun(std::string_view text, size_t pos, RunNumber& number) {
  size_t length = 0;
  while (pos < text.size()) {
    const char32_t cp = decodeUtf8(text, pos);
    if (!isDigit(cp)) break;
    number.push(static_cast<uint32_t>(cp - U'0'));
    ++length;
  }
  return length;
}

}  // namespace

bool nameLess(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  // Whether the digits just before the current position (the same in both names) include one
  // other than '0'.
  bool nonZeroDigitBefore = false;
  while (pa < a.size() && pb < b.size()) {
    const size_t startA = pa, startB = pb;
    const char32_t ca = decodeUtf8(a, pa);
    const char32_t cb = decodeUtf8(b, pb);
    if (ca == cb) {
      if (!isDigit(ca)) {
        nonZeroDigitBefore = false;
      } else if (ca != U'0') {
        nonZeroDigitBefore = true;
      }
      continue;
    }
    const bool letterA = isLetter(ca), letterB = isLetter(cb);
    if (letterA && letterB) return ca < cb;
    if (letterA != letterB) return letterB;

    const uint64_t start = (ca == U'0' || cb == U'0') && nonZeroDigitBefore ? 1 : 0;
    RunNumber numberA(start), numberB(start);
    const size_t runA = readRun(a, startA, numberA);
    const size_t runB = readRun(b, startB, numberB);
    if (const int c = numberA.compare(numberB); c != 0) return c < 0;
    if (runA != runB) return runA < runB;
    return ca < cb;
  }
  // One is a prefix of the other (in code points): the shorter comes first.
  return pa == a.size() && pb < b.size();
}

}  // namespace et
