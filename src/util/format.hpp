#pragma once
// The one place that turns message templates into text. Placeholders are printf-style
// and consume arguments one to one: %s text, %d integer, %v any value's default text
// (an error's text, a duration such as 20s or 1.2s). %w is the wrapped cause's text and
// consumes no argument; only `wrap` fills it. "%%" is a literal per-cent sign. Missing
// arguments leave the placeholder as written.
#include <chrono>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::util {

// Go-style duration text: 20s, 1.2s, 150ms, 1m30s, 0s.
std::string durationText(std::chrono::nanoseconds d);

inline std::string toText(std::string_view s) { return std::string(s); }
inline std::string toText(const std::string& s) { return s; }
inline std::string toText(const char* s) { return s ? s : ""; }
inline std::string toText(const Error& e) { return e.text; }
inline std::string toText(char c) { return std::string(1, c); }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) std::string toText(T v) { return std::to_string(v); }
inline std::string toText(bool b) { return b ? "true" : "false"; }
template <typename Rep, typename Period>
std::string toText(std::chrono::duration<Rep, Period> d) {
  return durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// `cause` fills every %w; without one, %w stays as written.
std::string formatArgs(std::string_view pattern, const std::vector<std::string>& args, const Error* cause = nullptr);

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return formatArgs(pattern, {toText(args)...});
}

// An error whose text is the filled pattern, %w quoting the cause, and whose cause stays
// reachable. The cause is given once, so the quoted text and the kept cause cannot differ.
template <typename... Args>
Error wrap(std::string_view pattern, const Error& cause, const Args&... args) {
  return Error(formatArgs(pattern, {toText(args)...}, &cause), cause);
}

}  // namespace hxd::util
