/*
 * Carries out file operations on whole paths through Win32, widening each path for the call and
 * reporting failures as errors that name the operation and the path. No state is kept between
 * calls. replaceFile fills a temporary file through writeAll and then renames it over the target;
 * removeTree looks up the entry and leaves the deleting to the recursive removeEntry. The
 * predicates at the end sort error codes for callers that must tell a missing or busy file from
 * other failures.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <random>

#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// Other processes may go on reading, writing, renaming or deleting the file while it is open here.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(std::string_view path) { return win::widen(path); }

// Windows keeps no permission bits; a mode without the owner's write bit is the
// read-only attribute, as the C runtime maps it.
DWORD attributesFor(unsigned mode) { return (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY; }

// False for a missing path too. A directory link counts as a directory, since the attributes are
// those of the link itself.
bool isDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The caller keeps the handle; `path` serves the error text alone. After a failure the pieces
// already written stay in the file, so the caller has to discard it.
util::Status writeAll(HANDLE h, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), piece, &written, nullptr)) {
      return util::fail(win::sysError("write", path, ::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Deletes `path`, whose attributes are `attrs`, with all it holds. The standard
// library's remove_all is no help here: MinGW's takes a directory link for the directory
// it leads to, and empties that.
util::Status removeEntry(const std::wstring& path, DWORD attrs) {
  // Read-only entries refuse deletion.
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  const bool directory = attrs & FILE_ATTRIBUTE_DIRECTORY;
  // Only a real directory is walked. Descending into a link would delete what its target holds.
  if (directory && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    HANDLE listing = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return util::fail(win::sysError("list", win::narrow(path), ::GetLastError()));
    util::Status removed;
    do {
      const std::wstring_view name = found.cFileName;
      // `continue` in a do-while jumps to the condition, so the listing still moves on. Following
      // "." or ".." would recurse into this directory again or into its parent.
      if (name == L"." || name == L"..") continue;
      removed = removeEntry(path + L"\\" + std::wstring(name), found.dwFileAttributes);
    } while (removed && ::FindNextFileW(listing, &found));
    // Taken before FindClose can overwrite it. It belongs to FindNextFileW only if the loop ended
    // with `removed` still good, which is why `removed` is checked first.
    const DWORD err = ::GetLastError();
    ::FindClose(listing);
    if (!removed) return removed;
    if (err != ERROR_NO_MORE_FILES) return util::fail(win::sysError("list", win::narrow(path), err));
  }
  // A link goes as the entry it is: a directory link or junction through the call for
  // directories, a file link through the one for files; neither touches its target.
  if (!(directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()))) {
    return util::fail(win::sysError("remove", win::narrow(path), ::GetLastError()));
  }
  return {};
}

}  // namespace

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(win::widen(utf8)); }
std::string fromPath(const std::filesystem::path& path) { return win::narrow(path.native()); }

// An empty path, or one that cannot be widened, counts as absent. A link whose target is gone
// still exists, as the link itself is looked up.
bool pathExists(std::string_view path) {
  auto w = win::widenTerminated(path);
  return w && !w->empty() && ::GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes missing parents first by calling itself. For "C:\a\b\c" with only "C:\a" present, the
// inner call creates "b", then this one creates "c".
util::Status createPrivateDirs(std::string_view path) {
  if (path.empty()) return util::fail("mkdir: empty path");
  std::filesystem::path p(wide(path));
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // trailing separators
  const std::wstring& w = p.native();
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return util::fail(win::sysError("mkdir", path, ERROR_DIRECTORY));
  }
  // The directory inherits the access rules of its parent, as every directory the
  // user creates does; under the user's profile that means the user alone.
  std::filesystem::path parent = p.parent_path();
  // The recursion ends at an existing directory, at a root such as "C:\", or at the empty parent
  // of a bare name such as "logs"; the last two have no relative part.
  if (parent != p && parent.has_relative_path() && !isDirectory(parent.native())) {
    if (auto made = createPrivateDirs(fromPath(parent)); !made) return made;
  }
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD err = ::GetLastError();
    // Someone else may have created the directory since the check above, which is as good; a file
    // of that name is still an error.
    if (err == ERROR_ALREADY_EXISTS && isDirectory(w)) return {};
    return util::fail(win::sysError("mkdir", path, err));
  }
  return {};
}

// The target changes only in the final rename, so a failure before it leaves the old content in
// place.
util::Status replaceFile(std::string_view path, std::string_view content, unsigned mode) {
  const std::string target(path);
  std::random_device rd;
  // Process id and random number keep concurrent writers apart. The temporary file lies beside the
  // target because the move below does not copy across volumes.
  const std::string temp = target + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(rd());
  const std::wstring wtemp = wide(temp);
  win::Handle file(::CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return util::fail(win::sysError("open", temp, ::GetLastError()));
  // Closes the file before deleting it: it was opened without sharing, so the deletion would fail
  // while the handle is open. The error is built before the cleanup can change the last error
  // code.
  auto abandon = [&](util::Error e) {
    file.reset();
    ::DeleteFileW(wtemp.c_str());
    return util::fail(std::move(e));
  };
  if (auto written = writeAll(file.get(), content, temp); !written) return abandon(written.error());
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (!::FlushFileBuffers(file.get())) return abandon(win::sysError("sync", temp, ::GetLastError()));
  // The rename too would fail while this unshared handle is open.
  file.reset();
  ::SetFileAttributesW(wtemp.c_str(), attributesFor(mode));
  if (!::MoveFileExW(wtemp.c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Kept before the cleanup calls can overwrite it. The attribute is reset because a read-only
    // file refuses deletion.
    DWORD err = ::GetLastError();
    ::SetFileAttributesW(wtemp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wtemp.c_str());
    return util::fail(win::sysError("rename", target, err));
  }
  return {};
}

util::Result<std::string> readFile(std::string_view path) {
  win::Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return util::fail(win::sysError("open", path, ::GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return util::fail(win::sysError("read", path, ::GetLastError()));
    }
    // A successful read of zero bytes marks the end; an empty file thus yields an empty string.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

util::Status renameFile(std::string_view from, std::string_view to) {
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return util::fail(win::sysError("rename", std::string(from) + " " + std::string(to), ::GetLastError()));
  }
  return {};
}

// Unlike renameFile, fails when the destination exists, so nothing set aside earlier is
// overwritten.
util::Status setAside(std::string_view path, std::string_view aside) {
  if (!::MoveFileExW(wide(path).c_str(), wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return util::fail(win::sysError("rename", std::string(path) + " " + std::string(aside), ::GetLastError()));
  }
  return {};
}

util::Status removeTree(std::string_view path) {
  const std::wstring w = wide(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    // Nothing there, or no directory leading there, is already the wanted result.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return util::fail(win::sysError("remove", path, err));
  }
  return removeEntry(w, attrs);
}

// Has three outcomes: nullopt when the path is no link or cannot be looked up, an empty string
// when the link's target cannot be opened or named, otherwise the target's full path.
std::optional<std::string> linkTarget(std::string_view path) {
  auto w = win::widenTerminated(path);
  if (!w || w->empty()) return std::nullopt;
  const DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  // Following the link; a directory opens only with backup semantics.
  win::Handle followed(
      ::CreateFileW(w->c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!followed) return std::string();
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(followed.get(), target.data(), static_cast<DWORD>(target.size()),
                                                FILE_NAME_NORMALIZED);
    if (n == 0) return std::string();
    // On success the count leaves out the terminating zero; when the buffer is short it includes
    // it. A target of 300 characters first gives 301 against 260, then 300 against 301, and fits.
    if (n < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(n);  // the length it needs, its terminating zero included
  }
  // The system's own form, "\\?\C:\..." or "\\?\UNC\server\...", as a user writes it.
  if (target.starts_with(L"\\\\?\\UNC\\")) {
    target = L"\\\\" + target.substr(8);
  } else if (target.starts_with(L"\\\\?\\")) {
    target = target.substr(4);
  }
  return win::narrow(target);
}

std::string errorText(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return win::errorText(static_cast<DWORD>(ec.value()));
  return ec.message();
}

// Looks at the read-only attribute alone. A path whose attributes cannot be read counts as
// writable, so a file yet to be created passes.
bool writableByUser(std::string_view path) {
  DWORD attrs = ::GetFileAttributesW(wide(path).c_str());
  return attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY);
}

bool notFound(std::error_code ec) {
  if (ec.category() == std::system_category()) {
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
  }
  return ec == std::errc::no_such_file_or_directory;
}

bool fileBusy(std::error_code ec) {
  // Equal numbers mean different things in other categories: 5 is access denied here but an
  // input/output error in the generic one.
  if (ec.category() != std::system_category()) return false;
  // Access denied can also come from missing rights, so true does not prove that the file is in
  // use.
  return ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_ACCESS_DENIED ||
         ec.value() == ERROR_LOCK_VIOLATION;
}

}  // namespace hxd::platform
