#include "platform/app_paths.hpp"

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/windows/registry.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// The default value of `subkey` under `root`; nullopt when the key is missing or its
// value is not text.
std::optional<std::string> defaultValue(HKEY root, const std::wstring& subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  auto value = win::registryText(key, nullptr);
  ::RegCloseKey(key);
  if (!value) return std::nullopt;
  return win::narrow(*value);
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
