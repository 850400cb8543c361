/*
 * Answers questions about this process and its machine: environment, home directory, executable,
 * pid, host name, programs on a search path, arguments. The functions keep no state of their own
 * between calls and report absence through an empty optional, an error or an empty string.
 */
#include "platform/system.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hxd::platform {

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string envOrEmpty(std::string_view name) { return getEnv(name).value_or(""); }

util::Result<std::string> homeDir() {
  // An empty HOME counts as unset and falls through to the user database.
  if (auto home = getEnv("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return util::fail("$HOME is not defined");
}

util::Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return util::fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    // readlink cuts silently, so a completely filled buffer may hold a truncated path: 4096 bytes
    // returned means another try with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

int currentPid() { return static_cast<int>(::getpid()); }

std::string hostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, which ends a truncated name.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::optional<std::string> lookPath(std::string_view name, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    start = end + 1;
    // Empty and relative entries are skipped: of ":bin:/usr/bin" only /usr/bin is searched.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    // Directories carry execute bits too, hence the regular-file test.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace hxd::platform

namespace hxd::platform {
std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}
}  // namespace hxd::platform
