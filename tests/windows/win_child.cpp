// A child process for the Windows platform tests: shows what a started process
// receives (its arguments as its own start-up code splits them, as UTF-8)
// and behaves as a test needs (ends with a given status, keeps running).
//   win_child args ARG...        each argument on its own line, to stdout and stderr
//   win_child exit N             ends with status N
//   win_child sleep              runs until it is ended
//   win_child record FILE ARG... writes the arguments to FILE, then ends
//   win_child local-time SECS    the update state's time text for SECS seconds
//                                after 1970 UTC, in the system's zone
//   win_child resources EXE      the resources of EXE: its manifest's text, the
//                                sizes of its icon's images, its version
//                                information
//   win_child error-texts CODE   Windows error CODE as the system words it and as
//                                the client's error texts word it (a standard error
//                                code, a Boost one), then a rename in a missing
//                                directory ("path not found", code 3)
//   win_child wait-exit PID MS   ends with 0 once process PID has ended (or none
//                                has that id), with 1 when it still runs after MS
//   win_child hold FILE MS MARK  opens FILE without delete sharing (as a virus
//                                scanner may), creates MARK, and after MS
//                                milliseconds closes FILE and ends
//   win_child restart-fails RECORD EXE
//                                the client's restart into EXE, which cannot be
//                                started, with message boxes written to RECORD
//                                (caption and text, a line each)
//   win_child --app=... ...      as a browser started by the client: writes the
//                                arguments to the file named by HXD_BROWSER_RECORD
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"
#include "update/self_path.hpp"
#include "update/updater.hpp"

namespace {

std::string_view resourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

// One entry of an icon group as the resource stores it (packed, 14 bytes).
#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The version information as Explorer reads it: the fixed block's numbers, then each
// string of the first translation as "name: value".
std::string describeVersion(const std::string& exe) {
  const std::wstring path = hxd::platform::win::widen(exe);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "version information: none\n";
  std::string block(size, '\0');
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "version information: unreadable\n";
  std::string out = "version information: present\n";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    auto four = [](DWORD high, DWORD low) {
      return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
             "." + std::to_string(LOWORD(low));
    };
    out += "fixed file version: " + four(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "\n";
    out += "fixed product version: " + four(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + "\n";
  }
  WORD* translation = nullptr;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
      length < 4)
    return out;
  wchar_t prefix[64];
  ::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (const wchar_t* name : {L"ProductName", L"FileDescription", L"CompanyName", L"FileVersion", L"ProductVersion",
                              L"OriginalFilename", L"InternalName", L"LegalCopyright"}) {
    wchar_t* value = nullptr;
    if (::VerQueryValueW(block.data(), (std::wstring(prefix) + name).c_str(), reinterpret_cast<void**>(&value),
                         &length) &&
        value)
      out += hxd::platform::win::narrow(name) + ": " + hxd::platform::win::narrow(value) + "\n";
  }
  return out;
}

// Prints what the Windows shell and loader read from the executable's resources.
int describeResources(const std::string& exe) {
  HMODULE module = ::LoadLibraryExW(hxd::platform::win::widen(exe).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return 1;
  std::string out = "manifest: ";
  out += resourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(1));
  out += "\nicon sizes:";
  std::string_view group = resourceBytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  if (group.size() >= 6) {
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(IconGroupEntry) <= group.size(); ++i) {
      const auto* entry = reinterpret_cast<const IconGroupEntry*>(group.data() + 6 + i * sizeof(IconGroupEntry));
      out += " " + std::to_string(entry->width == 0 ? 256 : entry->width);
    }
  }
  ::FreeLibrary(module);
  out += "\n" + describeVersion(exe);
  hxd::platform::writeOut(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = hxd::platform::commandLineArgs(argc, argv);
  if (args.empty()) return 2;
  const std::string mode = args[0];
  if (mode.starts_with("--app=")) {
    std::string lines;
    for (const auto& a : args) lines += a + "\n";
    return hxd::platform::replaceFile(hxd::platform::envOrEmpty("HXD_BROWSER_RECORD"), lines) ? 0 : 1;
  }
  if (mode == "args") {
    std::string lines;
    for (std::size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
    hxd::platform::writeOut(lines);
    hxd::platform::writeErr(lines);
    return 0;
  }
  if (mode == "local-time" && args.size() == 2) {
    hxd::platform::writeOut(hxd::update::rfc3339Local(std::chrono::system_clock::from_time_t(std::stoll(args[1]))) +
                            "\n");
    return 0;
  }
  if (mode == "error-texts" && args.size() == 2) {
    const int code = std::stoi(args[1]);
    auto renamed = hxd::platform::renameFile("Z:/no/such/dir/a", "Z:/no/such/dir/b");
    hxd::platform::writeOut(hxd::platform::win::errorText(static_cast<DWORD>(code)) + "\n" +
                            hxd::platform::errorText(std::error_code(code, std::system_category())) + "\n" +
                            boost::system::error_code(code, boost::system::system_category()).message() + "\n" +
                            (renamed ? std::string("renamed") : renamed.error().text) + "\n");
    return 0;
  }
  if (mode == "wait-exit" && args.size() == 3) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(args[1])));
    if (!process) return 0;
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(std::stoul(args[2])));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
  }
  if (mode == "hold" && args.size() == 4) {
    HANDLE held = ::CreateFileW(hxd::platform::win::widen(args[1]).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    if (!hxd::platform::replaceFile(args[3], "held")) return 1;
    ::Sleep(static_cast<DWORD>(std::stoul(args[2])));
    ::CloseHandle(held);
    return 0;
  }
  if (mode == "restart-fails" && args.size() == 3) {
    const std::string record = args[1];
    hxd::platform::replaceDialogs([record](std::string_view caption, std::string_view text) {
      (void)hxd::platform::replaceFile(record, std::string(caption) + "\n" + std::string(text) + "\n");
    });
    hxd::update::restartSelf(args[2], {"-url", "http://127.0.0.1:8081"});
  }
  if (mode == "resources" && args.size() == 2) return describeResources(args[1]);
  if (mode == "exit" && args.size() == 2) return std::stoi(args[1]);
  if (mode == "sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "record" && args.size() >= 2) {
    std::string lines;
    for (std::size_t i = 2; i < args.size(); ++i) lines += args[i] + "\n";
    return hxd::platform::replaceFile(args[1], lines) ? 0 : 1;
  }
  return 2;
}
