#include "platform/app_paths.hpp"

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// The default value of `subkey` under `root`; nullopt when the key is missing or its
// value is not text.
std::optional<std::string> defaultValue(HKEY root, const std::wstring& subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  // Asked for REG_SZ, the system also hands over a REG_EXPAND_SZ value, its environment
  // references expanded. The value may grow between the two calls.
  std::wstring value;
  LSTATUS status = ERROR_MORE_DATA;
  while (status == ERROR_MORE_DATA) {
    DWORD size = 0;
    status = ::RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size);
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.resize(std::char_traits<wchar_t>::length(value.c_str()));
  return win::narrow(value);
}

}  // namespace

std::vector<std::string> registeredAppPaths(std::string_view program) {
  const std::wstring subkey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win::widen(program);
  // The user's registration shadows the machine's, as in the shell's own lookup.
  std::vector<std::string> paths;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto path = defaultValue(root, subkey)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace hxd::platform
