/*
 * Converts text between UTF-8 and UTF-16 and words Win32 error codes as errors. Both converters go
 * piece by piece: one call measures the piece, the output grows by that much, and a second call
 * fills the new space. sysError takes its message from errorText, which passes the system's UTF-16
 * text through narrow.
 */
#include "platform/windows/wide.hpp"

#include <algorithm>
#include <climits>

namespace hxd::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Pieces below INT_MAX bytes; a cut inside a character only costs a replacement
  // character at the seam, and no text the client handles comes near that size.
  std::wstring out;
  while (!utf8.empty()) {
    // The call takes its length as an int; a UTF-8 byte yields at most one UTF-16 unit, so n fits
    // an int too.
    int piece = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX / 2));
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), piece, nullptr, 0);
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), piece, out.data() + at, n);
    utf8.remove_prefix(static_cast<std::size_t>(piece));
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  while (!utf16.empty()) {
    // A UTF-16 unit can take three UTF-8 bytes, so the limit is a quarter of INT_MAX here to keep
    // n within an int.
    int piece = static_cast<int>(std::min<std::size_t>(utf16.size(), INT_MAX / 4));
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), piece, nullptr, 0, nullptr, nullptr);
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), piece, out.data() + at, n, nullptr, nullptr);
    utf16.remove_prefix(static_cast<std::size_t>(piece));
  }
  return out;
}

std::optional<std::wstring> widenTerminated(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  return widen(utf8);
}

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through the argument, hence
  // the cast; IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are
  // passed.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  // The view points into the system's buffer, so the copy has to be made before LocalFree.
  std::string out = narrow(text);
  ::LocalFree(buffer);
  return out;
}

util::Error sysError(std::string_view op, std::string_view subject, DWORD code) {
  std::string text(op);
  if (!subject.empty()) text += " " + std::string(subject);
  return util::Error(text + ": " + errorText(code), std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace hxd::platform::win
