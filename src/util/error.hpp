#pragma once
// The one error type of the client: a user-facing text and, when it wraps another
// error, that cause. The text already includes the cause where a message quotes it
// ("text: cause"), so callers show `text` and inspect `cause` only to look deeper.
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace hxd::util {

struct Error {
  std::string text;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string message) : text(std::move(message)) {}
  Error(std::string message, Error wrapped)
      : text(std::move(message)), cause(std::make_shared<const Error>(std::move(wrapped))) {}

  // The innermost error of the chain.
  const Error& root() const { return cause ? cause->root() : *this; }
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace hxd::util
