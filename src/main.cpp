#include <cstdlib>

#include "launcher/entry.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  // The process ends without running static destructors: detached tasks may still be
  // running, and nothing needs cleaning up on the way out.
  std::_Exit(hxd::launcher::runEntry(hxd::platform::commandLineArgs(argc, argv)));
}
