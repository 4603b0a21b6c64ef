// The project's error values. An operation that can fail returns Result<T> (or Status when it
// has no value): either its value or an Error whose text says what failed and why, composed as
// "what failed: cause". Only main turns an Error into a fatal line and an exit status. A failure
// of a system call also carries its error number, for the callers that decide by it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace et {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  // A failed system call: `errnum` is the errno it left (systemError makes these).
  Error(std::string text, int errnum) : text_(std::move(text)), errnum_(errnum) {}

  const std::string& text() const { return text_; }

  // The error number of the system call that failed (EPIPE, EAGAIN...), kept through within();
  // 0 when the failure was not a system call's.
  int errnum() const { return errnum_; }

  // The same failure seen one level up: "what: <this text>".
  Error within(std::string_view what) const {
    std::string text;
    text.reserve(what.size() + 2 + text_.size());
    text.append(what).append(": ").append(text_);
    return Error(std::move(text), errnum_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  int errnum_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(std::in_place, std::move(text));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace et
