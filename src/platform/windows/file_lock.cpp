#include "platform/file_lock.hpp"

#include "platform/files.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// Windows enforces a byte-range lock on reads and writes through every other handle,
// so a lock over the content would keep a second start from reading what the holder
// wrote. The lock covers one byte far beyond any content instead; locking past the end
// of a file is allowed and does not grow it.
constexpr DWORD lockedByteHigh = 0x40000000;

OVERLAPPED lockedByte() {
  OVERLAPPED at{};
  at.OffsetHigh = lockedByteHigh;
  return at;
}

// Takes the lock on `h` without waiting: true when taken, false when held elsewhere.
util::Result<bool> lockNow(HANDLE h, std::string_view path) {
  OVERLAPPED at = lockedByte();
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD err = ::GetLastError();
  if (err == ERROR_LOCK_VIOLATION) return false;
  return util::fail(win::sysError("lock", path, err));
}

void unlock(HANDLE h) {
  OVERLAPPED at = lockedByte();
  ::UnlockFileEx(h, 0, 1, 0, &at);
}

// The lock file is opened as the entry at its path, never what a link there leads to:
// whoever planted one would have the client rewrite, or lock, that file. Opened so, a
// link is the link itself, which this refuses.
constexpr DWORD noFollow = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

util::Status refuseLink(HANDLE h, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return util::fail(win::sysError("stat", path, ::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return util::fail(linkRefused("open", path));
  return {};
}

}  // namespace

util::Result<std::optional<FileLock>> FileLock::tryTake(std::string_view path) {
  std::string p(path);
  // Others may open the file to read it or to try the lock themselves, but not delete
  // or rename it while it is held: a new file in its place would carry no lock. The
  // handle is not inheritable, so the browser never holds it.
  win::Handle file(::CreateFileW(win::widen(p).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, noFollow, nullptr));
  if (!file) return util::fail(win::sysError("open", p, ::GetLastError()));
  HXD_TRY(refuseLink(file.get(), p));
  HXD_TRY_ASSIGN(const bool taken, lockNow(file.get(), p));
  if (!taken) return std::nullopt;
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file.release()), std::move(p)));
}

void FileLock::release() noexcept {
  if (handle_ == closed) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Closing the handle releases the lock too, but only when the system gets round to
  // it; unlocking first makes it free at once.
  unlock(h);
  ::CloseHandle(h);
  handle_ = closed;
  // Fails, as it should, while anyone else has the file open: it was opened without
  // delete sharing.
  if (removeWhenReleased_) ::DeleteFileW(win::widen(path_).c_str());
}

util::Status FileLock::rewrite(std::string_view content) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};  // writes from the start of the file
  DWORD written = 0;
  if (!::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, &at) || written != content.size()) {
    return util::fail(win::sysError("write", path_, ::GetLastError()));
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(content.size());
  // Cut only after writing: a reader never finds an empty file where there was a record.
  if (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return util::fail(win::sysError("truncate", path_, ::GetLastError()));
  }
  return {};
}

util::Result<bool> fileLockHeld(std::string_view path) {
  win::Handle file(::CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 noFollow, nullptr));
  if (!file) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return util::fail(win::sysError("open", path, err));
  }
  HXD_TRY(refuseLink(file.get(), path));
  HXD_TRY_ASSIGN(const bool taken, lockNow(file.get(), path));
  if (taken) unlock(file.get());
  return !taken;
}

}  // namespace hxd::platform
