#pragma once
// The one error type of the client: a user-facing text and, when it wraps another
// error, that cause. The text already includes the cause where a message quotes it
// ("text: cause"), so callers show `text` and inspect `cause` only to look deeper.
// An error from a failed system call also keeps the system's code, so that a caller can
// tell a missing file from one it may not read without parsing the text.
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace hxd::util {

struct Error {
  std::string text;
  std::shared_ptr<const Error> cause;
  std::error_code code;  // the system's, where a system call failed

  Error() = default;
  explicit Error(std::string message) : text(std::move(message)) {}
  Error(std::string message, std::error_code systemCode) : text(std::move(message)), code(systemCode) {}
  Error(std::string message, Error wrapped)
      : text(std::move(message)), cause(std::make_shared<const Error>(std::move(wrapped))) {}

  // The innermost error of the chain.
  const Error& root() const { return cause ? cause->root() : *this; }

  // The system's code of the outermost error in the chain that has one; empty when none has.
  std::error_code systemCode() const { return code || !cause ? code : cause->systemCode(); }
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace hxd::util

// Ends the calling function, which returns a Result or Status, with the error of `expr`
// (a Result or Status) when it holds one.
#define HXD_TRY(expr)                                              \
  do {                                                             \
    if (auto hxd_try_result = (expr); !hxd_try_result) {           \
      return ::hxd::util::fail(std::move(hxd_try_result).error()); \
    }                                                              \
  } while (false)

// Declares `declaration` (`auto name`, `const std::string name`) with the value of
// `expr`, a Result, or ends the calling function with its error as HXD_TRY does.
#define HXD_TRY_ASSIGN(declaration, expr)                                          \
  auto HXD_TRY_JOIN(hxd_try_, __LINE__) = (expr);                                  \
  if (!HXD_TRY_JOIN(hxd_try_, __LINE__)) {                                         \
    return ::hxd::util::fail(std::move(HXD_TRY_JOIN(hxd_try_, __LINE__)).error()); \
  }                                                                                \
  declaration = std::move(*HXD_TRY_JOIN(hxd_try_, __LINE__))
#define HXD_TRY_JOIN(a, b) HXD_TRY_JOIN_(a, b)
#define HXD_TRY_JOIN_(a, b) a##b
