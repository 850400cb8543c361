#include "platform/console.hpp"
#include "platform/console_log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/windows/wide.hpp"
#include "util/format.hpp"

namespace hxd::platform {
namespace {

std::atomic<bool> consoleAttached{false};
std::mutex writeMu;
std::mutex dialogMu;
DialogSink dialogSink;

// A console takes UTF-16 through WriteConsoleW whatever its code page, so the Chinese
// texts show correctly; a file or pipe gets the UTF-8 bytes unchanged.
void writeTo(DWORD which, std::string_view text) {
  std::lock_guard lock(writeMu);
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    std::wstring wide = win::widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      // Older consoles refuse very large writes; pieces keep every write small.
      DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(h, rest.data(), piece, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(h, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

HANDLE openConsoleDevice(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

}  // namespace

void attachParentConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  consoleAttached = true;
  // A windowed program started from a console has no standard handles of its own
  // worth keeping; the console's devices replace them, and the C runtime's streams
  // follow so that reading standard input (the reset dialogue) reaches the console.
  if (HANDLE out = openConsoleDevice(L"CONOUT$"); out != INVALID_HANDLE_VALUE) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    ::SetStdHandle(STD_ERROR_HANDLE, out);
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
  if (HANDLE in = openConsoleDevice(L"CONIN$"); in != INVALID_HANDLE_VALUE) {
    ::SetStdHandle(STD_INPUT_HANDLE, in);
    (void)std::freopen("CONIN$", "r", stdin);
  }
}

void replaceDialogs(DialogSink sink) {
  std::lock_guard lock(dialogMu);
  dialogSink = std::move(sink);
}

void errorDialog(std::string_view message) {
  if (consoleAttached) return;
  constexpr std::string_view title = "Halvix 桌面客户端";
  {
    std::lock_guard lock(dialogMu);
    if (dialogSink) {
      dialogSink(title, message);
      return;
    }
  }
  auto caption = win::widenTerminated(title);
  auto text = win::widenTerminated(message);
  ::MessageBoxW(nullptr, text ? text->c_str() : nullptr, caption ? caption->c_str() : nullptr, MB_OK | MB_ICONERROR);
}

void fatalDialog(const util::Error& error) { errorDialog(util::format("启动失败：%v", error)); }

void writeOut(std::string_view text) {
  writeTo(STD_OUTPUT_HANDLE, text);
  copyToConsoleLog(text);
}
void writeErr(std::string_view text) {
  writeTo(STD_ERROR_HANDLE, text);
  copyToConsoleLog(text);
}

bool consoleUnseen() {
  if (consoleAttached) return false;
  // Started from Explorer or a shortcut a windowed program has no standard handles; a
  // parent may also have given it the null device, which is a character device but no
  // console. Files and pipes have readers.
  auto nowhere = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
    const DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return false;
    DWORD mode = 0;
    return !::GetConsoleMode(h, &mode);
  };
  return nowhere(STD_OUTPUT_HANDLE) && nowhere(STD_ERROR_HANDLE);
}

}  // namespace hxd::platform
