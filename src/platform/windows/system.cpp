/*
 * Answers questions about the process and its machine: environment, home folder, executable path,
 * host name, arguments and where a program lies on a search path. Text is fetched through the wide
 * Windows calls and narrowed on return. Values of unknown length are read in loops that enlarge
 * the buffer until the result fits. The program search builds its candidate names from PATHEXT and
 * tries them in each absolute folder in turn.
 */
#include "platform/system.hpp"

#include <windows.h>
// shellapi.h and shlobj.h need the types of windows.h first.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>

#include "platform/windows/wide.hpp"
#include "util/text.hpp"

namespace hxd::platform {
namespace {

// Empty parts are kept: "a;;b" gives "a", "" and "b", and empty text gives one empty part. Callers
// skip what they cannot use.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "C:\dir" and "\\server\share\dir" count; "dir", "\dir" and "C:dir" depend on the
// current drive or directory and do not.
bool isAbsolute(std::string_view dir) {
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
      (dir[2] == '\\' || dir[2] == '/')) {
    return true;
  }
  return dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && dir[0] == dir[1];
}

bool isRegularFile(const std::string& path) {
  auto wide = win::widenTerminated(path);
  if (!wide) return false;
  DWORD attrs = ::GetFileAttributesW(wide->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> executableExtensions() {
  std::string pathext = envOrEmpty("PATHEXT");
  std::vector<std::string> exts;
  // Lower case and a leading dot make entries comparable: ".COM;EXE" becomes ".com" and ".exe".
  for (auto& e : split(util::toLower(pathext), ';')) {
    if (e.empty()) continue;
    exts.push_back(e.front() == '.' ? e : "." + e);
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

bool hasListedExtension(std::string_view name, const std::vector<std::string>& exts) {
  auto dot = name.find_last_of('.');
  // A dot before a later separator belongs to a folder: "tools.d\run" has no extension.
  if (dot == std::string_view::npos || name.find_first_of("\\/", dot) != std::string_view::npos) return false;
  std::string ext = util::toLower(name.substr(dot));
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
  auto wideName = win::widenTerminated(name);
  if (!wideName || wideName->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // Zero is returned both for a missing variable and for an empty one. The last error, cleared
    // beforehand, tells them apart: nullopt for the first, an empty string for the second.
    DWORD n = ::GetEnvironmentVariableW(wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminating zero. A value of 300 characters first returns 301,
    // the buffer grows to that, and the next round returns 300. Looping also covers a value that
    // grows between calls.
    if (n < value.size()) {
      value.resize(n);
      return win::narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

std::string envOrEmpty(std::string_view name) { return getEnv(name).value_or(""); }

util::Result<std::string> homeDir() {
  if (auto profile = getEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0] != L'\0') {
    return win::narrow(path);
  }
  return util::fail("%userprofile% is not defined");
}

util::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return util::fail(win::sysError("GetModuleFileName", "", ::GetLastError()));
    // A path that does not fit is cut short and n equals the buffer size, with no hint of the
    // length needed. The buffer therefore doubles, from 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

int currentPid() { return static_cast<int>(::GetCurrentProcessId()); }

std::string hostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  // On success size holds the length without the terminating zero.
  return win::narrow(std::wstring_view(name, size));
}

std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  const auto exts = executableExtensions();
  // A name that already ends in an executable extension is tried as it is first.
  std::vector<std::string> names;
  if (hasListedExtension(name, exts)) names.emplace_back(name);
  // "tool.exe" is thus tried as itself and then as "tool.exe.com" and the like, while plain "tool"
  // is tried only with extensions added.
  for (const auto& ext : exts) names.push_back(std::string(name) + ext);

  // Folder order outweighs extension order: every candidate is tried in one folder before the next
  // is looked at.
  for (std::string dir : split(searchPath, ';')) {
    // Entries may be quoted to protect a ';' inside them.
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    // Empty and relative entries are passed over, so the result never depends on the current
    // directory.
    if (!isAbsolute(dir)) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (const auto& candidate : names) {
      if (isRegularFile(dir + candidate)) return dir + candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> commandLineArgs(int, char**) {
  // The C runtime's argv is in the system's ANSI code page, which cannot hold every
  // path; the wide command line can.
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  // Counting starts at 1 because the first element is the program name.
  for (int i = 1; i < count; ++i) args.push_back(win::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace hxd::platform
