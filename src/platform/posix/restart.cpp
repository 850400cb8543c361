#include "platform/restart.hpp"

#include <signal.h>
#include <spawn.h>

#include <fstream>
#include <iterator>

#include "platform/posix/spawn.hpp"

namespace hxd::platform {

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

util::Status startDetached(const std::string& executable, const std::vector<std::string>& args) {
  // A session of its own: the new process outlives us and no terminal signal of ours
  // reaches it.
  HXD_TRY(posix::spawnChild(
      executable, executable, args,
      {.defaultSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}, .placement = POSIX_SPAWN_SETSID}));
  return {};
}

}  // namespace hxd::platform
