#pragma once
// UTF-8 inside the client, UTF-16 at the Win32 call, and Win32 error codes as text.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform::win {

// Ill-formed UTF-8 becomes U+FFFD, so that a path or text is never cut short.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// For calls that take a zero-terminated string: nullopt when the text holds a zero
// character, which such a call would silently cut off.
std::optional<std::wstring> widenTerminated(std::string_view utf8);

// The system's message for a Win32 error code, without the trailing line end.
std::string errorText(DWORD code);

// "<op> <subject>: <message>", the form of every failed system call's error, keeping
// the code.
util::Error sysError(std::string_view op, std::string_view subject, DWORD code);

// Closes the handle it owns; treats both null and INVALID_HANDLE_VALUE as empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace hxd::platform::win
