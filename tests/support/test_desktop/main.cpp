// The test web desktop: `hxd-test-desktop [--port N] [--foreign-port N]`. Serves the
// desktop on 127.0.0.1:N (8081 by default; 0 lets the system pick) and a foreign site on
// a second port, prints both origins and serves until killed.
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "listener.hpp"
#include "routes.hpp"

int main(int argc, char** argv) {
  using namespace hxd::testdesk;
  unsigned short port = 8081, foreignPort = 0;
  try {
    for (int i = 1; i + 1 < argc; i += 2) {
      std::string name = argv[i];
      auto value = static_cast<unsigned short>(std::stoul(argv[i + 1]));
      if (name == "--port") {
        port = value;
      } else if (name == "--foreign-port") {
        foreignPort = value;
      } else {
        throw std::invalid_argument(name);
      }
    }
    static Listener desktop(port), foreign(foreignPort);
    static Origins origins{desktop.origin(), foreign.origin()};
    static ProbeLog log;
    desktop.serve([](const Request& req) { return desktopRoute(req, origins, log); });
    foreign.serve([](const Request& req) { return foreignRoute(req, origins, log); });
    std::printf("desktop %s\nforeign %s\n", origins.desktop.c_str(), origins.foreign.c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hxd-test-desktop: %s\nusage: hxd-test-desktop [--port N] [--foreign-port N]\n", e.what());
    return 2;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
