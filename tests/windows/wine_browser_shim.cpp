// The browser the Windows client starts in the Wine session test. Wine can start a
// Linux program, but the process handle it returns ends at once and cannot be waited
// for, so this stand-in starts the Linux Chromium wrapper with the client's arguments
// and then lives exactly as long as Chromium's DevTools endpoint answers: the client
// sees a browser process that ends when the browser ends.
//
// The Linux program is named by HXD_WINE_CHROMIUM (a host path). Windows paths in
// --user-data-dir= become host paths, since Chromium reads them on the host.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"

namespace {
using namespace std::chrono_literals;
namespace win = hxd::platform::win;

// Wine's own path translation, which knows every drive of the prefix.
std::string hostPath(const std::string& windowsPath) {
  using Translate = char* (*)(const wchar_t*);
  FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  auto translate = reinterpret_cast<Translate>(reinterpret_cast<void*>(found));
  if (!translate) return windowsPath;
  char* unix = translate(win::widen(windowsPath).c_str());
  if (!unix) return windowsPath;
  std::string out(unix);
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return out;
}

bool endpointAnswers(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::closesocket(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  auto args = hxd::platform::commandLineArgs(argc, argv);
  int port = 0;
  for (auto& a : args) {
    if (a.starts_with("--user-data-dir=")) a = "--user-data-dir=" + hostPath(a.substr(16));
    if (a.starts_with("--remote-debugging-port=")) port = std::stoi(a.substr(24));
  }
  const std::string chromium = hxd::platform::envOrEmpty("HXD_WINE_CHROMIUM");
  if (chromium.empty() || port == 0) return 2;
  // Wine starts a host program named by its Windows path on drive Z:.
  std::string program = "Z:" + chromium;
  for (auto& c : program) c = c == '/' ? '\\' : c;
  auto started = hxd::platform::startProcess({program, args, nullptr});
  if (!started) return 4;

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!endpointAnswers(port)) {
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::sleep_for(200ms);
  }
  while (endpointAnswers(port)) std::this_thread::sleep_for(200ms);
  return 0;
}
