#pragma once
// Reading the registry's text values.
#include <windows.h>

#include <optional>
#include <string>

namespace hxd::platform::win {

// The text value `name` (nullptr: the key's default value) of the open `key`, REG_EXPAND_SZ
// values with their environment references expanded; nullopt when it is missing or no
// text.
std::optional<std::wstring> registryText(HKEY key, const wchar_t* name);

}  // namespace hxd::platform::win
