/*
 * Case folding goes byte by byte through asciiLower, so bytes outside A to Z, those of UTF-8 text
 * included, pass unchanged whatever the locale. trimSpace copies nothing: its result points into
 * the caller's text and must not outlive it.
 */
#include "util/text.hpp"

namespace hxd::util {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  auto b = s.find_first_not_of(space);
  // Empty or all-blank text ends here, as substr would throw on npos.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

}  // namespace hxd::util
