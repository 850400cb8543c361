/*
 * Writes the running program's version into its uninstall entry in the current user's registry
 * hive. The entry is opened, never created, and its version changes only when the entry's install
 * folder is the one holding the given executable. A copy run from any other folder therefore
 * leaves the installed program's entry alone and still reports success.
 */
#include "platform/installed_program.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/registry.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// The installer's name for the entry (installer.nsi, UNINST_KEY).
constexpr wchar_t entryKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HalvixDesktop";

// Folders compared as the file system does: without regard to case, one trailing
// separator or none.
bool sameFolder(std::wstring a, std::wstring b) {
  // Both strings are the function's own copies, so "C:\App\" can shrink to "C:\App" here without
  // changing the caller's.
  for (auto* s : {&a, &b}) {
    while (!s->empty() && (s->back() == L'\\' || s->back() == L'/')) s->pop_back();
  }
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

util::Status noteInstalledVersion(std::string_view executable, std::string_view version) {
  HKEY key = nullptr;
  LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, entryKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) return util::fail(win::sysError("RegOpenKeyEx", "HalvixDesktop", opened));
  util::Status noted;
  if (auto location = win::registryText(key, L"InstallLocation")) {
    const std::wstring folder = std::filesystem::path(win::widen(executable)).parent_path().wstring();
    if (sameFolder(*location, folder)) {
      const std::wstring text = win::widen(version);
      // REG_SZ data is sized in bytes and includes the terminating zero: "1.2.0" is written as 6 *
      // 2 = 12 bytes.
      LSTATUS set = ::RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      if (set != ERROR_SUCCESS) noted = util::fail(win::sysError("RegSetValueEx", "DisplayVersion", set));
    }
  }
  ::RegCloseKey(key);
  return noted;
}

}  // namespace hxd::platform
