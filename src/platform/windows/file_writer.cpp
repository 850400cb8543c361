/*
 * Writes a file through a Win32 handle that one FileWriter owns at a time. createNew and
 * openAppend open the handle and pass it on with the path, which the methods use in their error
 * texts. The value `closed` in handle_ means nothing is held: moves and close() set it, and the
 * destructor checks it, so no handle is closed twice.
 */
#include "platform/file_writer.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

util::Result<FileWriter> FileWriter::createNew(std::string_view path, unsigned mode) {
  std::string p(path);
  // Windows keeps no permission bits; without the owner's write bit the file is
  // read-only, as the C runtime maps a mode.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // CREATE_NEW fails when the path exists. Others may read the file meanwhile, but not write or
  // delete it. The read-only attribute does not hinder this handle, which was opened as the file
  // was created.
  HANDLE h = ::CreateFileW(win::widen(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return util::fail(win::sysError("open", p, ::GetLastError()));
  return FileWriter(reinterpret_cast<std::intptr_t>(h), std::move(p));
}

util::Result<FileWriter> FileWriter::openAppend(std::string_view path, unsigned mode) {
  std::string p(path);
  const std::wstring w = win::widen(p);
  DWORD existing = ::GetFileAttributesW(w.c_str());
  // A link at the path is refused, not followed. A missing path passes, since OPEN_ALWAYS creates
  // it below.
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return util::fail(linkRefused("open", p));
  }
  // These count only when the call creates the file; an existing one keeps its attributes.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // Appending only: every write lands at the end, whoever else writes there.
  HANDLE h = ::CreateFileW(w.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return util::fail(win::sysError("open", p, ::GetLastError()));
  return FileWriter(reinterpret_cast<std::intptr_t>(h), std::move(p));
}

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = closed;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // The handle held so far would leak if it were overwritten unclosed.
    if (handle_ != closed) ::CloseHandle(asHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = closed;
  }
  return *this;
}

FileWriter::~FileWriter() {
  // A failure is lost here; call close() first to learn of it.
  if (handle_ != closed) ::CloseHandle(asHandle(handle_));
}

util::Status FileWriter::write(std::string_view bytes) {
  if (handle_ == closed) return util::fail(win::sysError("write", path_, ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), bytes.data(), piece, &written, nullptr)) {
      return util::fail(win::sysError("write", path_, ::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

util::Status FileWriter::sync() {
  if (handle_ == closed) return util::fail(win::sysError("sync", path_, ERROR_INVALID_HANDLE));
  if (!::FlushFileBuffers(asHandle(handle_))) return util::fail(win::sysError("sync", path_, ::GetLastError()));
  return {};
}

util::Status FileWriter::close() {
  if (handle_ == closed) return util::fail(win::sysError("close", path_, ERROR_INVALID_HANDLE));
  HANDLE h = asHandle(handle_);
  // Marked before the call, so that even a failed close is not tried again by the destructor.
  handle_ = closed;
  if (!::CloseHandle(h)) return util::fail(win::sysError("close", path_, ::GetLastError()));
  return {};
}

}  // namespace hxd::platform
