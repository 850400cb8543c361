#include "platform/signals.hpp"

#include "platform/threads.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// Each request is one count on the semaphore; the delivery thread turns counts into
// calls, so the callback never runs on the system's handler thread.
HANDLE requests = nullptr;

// Termination requests give a process only as long as its handler runs: the system
// ends the process when the handler returns. Holding it lets the client stop its
// browser and end itself first; the system's own time limit still applies.
[[noreturn]] void holdUntilProcessEnds() {
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::ReleaseSemaphore(requests, 1, nullptr);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::ReleaseSemaphore(requests, 1, nullptr);
      holdUntilProcessEnds();
    default:
      return FALSE;
  }
}

// A windowed program hears of log-off and shut-down only through window messages
// (console events of those kinds reach console programs alone), so a hidden
// top-level window listens for them.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) {
        ::ReleaseSemaphore(requests, 1, nullptr);
        holdUntilProcessEnds();
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void runSessionWindow() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = onSessionMessage;
  cls.hInstance = instance;
  cls.lpszClassName = L"HalvixDesktopSessionEnd";
  if (!::RegisterClassW(&cls)) return;
  HWND window =
      ::CreateWindowExW(0, cls.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

util::Status watchExitSignals(std::function<void()> onSignal) {
  requests = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  if (!requests) return util::fail(win::sysError("CreateSemaphore", "exit signals", ::GetLastError()));
  startThread("hxd-signals", [callback = std::move(onSignal)] {
    while (::WaitForSingleObject(requests, INFINITE) == WAIT_OBJECT_0) callback();
  }).detach();
  startThread("hxd-session-end", runSessionWindow).detach();
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return util::fail(win::sysError("SetConsoleCtrlHandler", "exit signals", ::GetLastError()));
  }
  return {};
}

}  // namespace hxd::platform
