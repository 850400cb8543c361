#include "platform/exclusive_lock.hpp"

#include "platform/windows/wide.hpp"

namespace hxd::platform {

util::Result<std::optional<ExclusiveLock>> ExclusiveLock::tryTake(std::string_view path) {
  const std::wstring wpath = win::widen(path);
  // Opened without sharing, the file itself is the lock: no one else can open it while
  // it is held. The system deletes it when the last handle closes, a killed process's
  // included.
  HANDLE h = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) return ExclusiveLock(reinterpret_cast<std::intptr_t>(h), std::string(path));
  const DWORD err = ::GetLastError();
  if (err == ERROR_SHARING_VIOLATION) return std::nullopt;
  // A file whose holder is letting go is still there but refuses every opening until
  // it is gone.
  if (err == ERROR_ACCESS_DENIED && ::GetFileAttributesW(wpath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  return util::fail(win::sysError("open", path, err));
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = released;
}

ExclusiveLock::~ExclusiveLock() {
  if (handle_ != released) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace hxd::platform
