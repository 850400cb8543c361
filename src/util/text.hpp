#pragma once
// Small text helpers shared by several modules. ASCII-only case rules: every name the
// client compares (headers, JSON members, flags) is ASCII.
#include <string>
#include <string_view>

namespace hxd::util {

char asciiLower(char c);
std::string toLower(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
bool startsWithFold(std::string_view s, std::string_view prefix);
std::string_view trimSpace(std::string_view s);

}  // namespace hxd::util
