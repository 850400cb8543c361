#include "platform/threads.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {

void nameThisThread(std::string_view name) {
  // Looked up rather than linked: Windows before 10 1607 (and older Wine) lacks the
  // call, and a missing import would keep the whole program from starting there.
  using setDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<setDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  set(::GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace hxd::platform
