#include "platform/windows/registry.hpp"

namespace hxd::platform::win {

std::optional<std::wstring> registryText(HKEY key, const wchar_t* name) {
  // Asked for REG_SZ, the system also hands over a REG_EXPAND_SZ value, its environment
  // references expanded. The value may grow between the two calls.
  std::wstring value;
  LSTATUS status = ERROR_MORE_DATA;
  while (status == ERROR_MORE_DATA) {
    DWORD size = 0;
    status = ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
  }
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.resize(std::char_traits<wchar_t>::length(value.c_str()));
  return value;
}

}  // namespace hxd::platform::win
