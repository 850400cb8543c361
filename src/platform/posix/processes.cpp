#include "platform/processes.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace hxd::platform {
namespace {

struct ProcStat {
  std::string name;
  char state = '?';
  int ppid = 0;
};

std::optional<int> parsePid(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// "/proc/<pid>/stat" holds "pid (name) state ppid ..."; the name may itself hold
// parentheses and spaces, so the fields after it are found from the last ')'.
std::optional<ProcStat> readStat(int pid) {
  auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > text->size()) {
    return std::nullopt;
  }
  ProcStat st;
  st.name = text->substr(open + 1, close - open - 1);
  st.state = (*text)[close + 2];
  std::string_view rest = std::string_view(*text).substr(close + 4);
  auto space = rest.find(' ');
  st.ppid = parsePid(rest.substr(0, space)).value_or(0);
  return st;
}

// Parent of every process that can be read right now.
std::vector<std::pair<int, int>> processParents() {
  std::vector<std::pair<int, int>> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parsePid(entry->d_name);
    if (!pid) continue;
    if (auto st = readStat(*pid)) out.emplace_back(*pid, st->ppid);
  }
  ::closedir(dir);
  return out;
}

// The target of /proc/<pid>/exe; a file deleted or replaced since the process started
// it (a package upgrade) is named with " (deleted)" after it, which is not part of it.
std::string executableOf(int pid) {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
  std::string path(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

util::Result<std::vector<ProcessEntry>> listProcesses() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return util::fail(std::string("opendir /proc: ") + std::strerror(errno));
  std::vector<ProcessEntry> out;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parsePid(entry->d_name);
    if (!pid) continue;
    // The arguments are separated by NUL bytes; the first one is the program name.
    auto commandLine = readFile("/proc/" + std::to_string(*pid) + "/cmdline");
    std::string argv0 = commandLine ? commandLine->substr(0, commandLine->find('\0')) : "";
    out.push_back({*pid, executableOf(*pid), std::move(argv0)});
  }
  ::closedir(dir);
  return out;
}

util::Status endProcessTree(int pid) {
  if (pid <= 0) return util::fail("kill " + std::to_string(pid) + ": invalid process id");
  // Killing the top first would hand its children to init and lose track of them, and
  // a live process may start new ones meanwhile. So the tree is frozen from the top
  // down, each stopped process can no longer fork, and then all of it is killed.
  if (::kill(pid, SIGSTOP) != 0) return util::fail("kill " + std::to_string(pid) + ": " + std::strerror(errno));
  std::set<int> tree{pid};
  for (int pass = 0; pass < 100; ++pass) {
    bool grew = false;
    for (auto [child, parent] : processParents()) {
      if (tree.contains(parent) && !tree.contains(child)) {
        ::kill(child, SIGSTOP);
        tree.insert(child);
        grew = true;
      }
    }
    if (!grew) break;
  }
  for (int member : tree) ::kill(member, SIGKILL);
  return {};
}

std::optional<std::string> processName(int pid) {
  if (pid <= 0) return std::nullopt;
  auto st = readStat(pid);
  // An ended process waiting to be reaped keeps its entry but is gone for our purposes.
  if (!st || st->state == 'Z' || st->state == 'X') return std::nullopt;
  return st->name;
}

util::Result<std::string> commandLineOf(int pid) {
  if (pid <= 0) return util::fail("cmdline " + std::to_string(pid) + ": invalid process id");
  HXD_TRY_ASSIGN(std::string text, readFile("/proc/" + std::to_string(pid) + "/cmdline"));
  // The arguments each end in a NUL byte; a process that is ending has none left.
  if (text.empty()) return util::fail("cmdline " + std::to_string(pid) + ": no command line");
  if (text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

util::Result<std::vector<std::string>> argumentsOf(int pid) {
  if (pid <= 0) return util::fail("cmdline " + std::to_string(pid) + ": invalid process id");
  HXD_TRY_ASSIGN(const std::string text, readFile("/proc/" + std::to_string(pid) + "/cmdline"));
  if (text.empty()) return util::fail("cmdline " + std::to_string(pid) + ": no command line");
  // Each argument ends in a NUL byte.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

util::Result<std::string> workingDirectoryOf(int pid) {
  if (pid <= 0) return util::fail("cwd " + std::to_string(pid) + ": invalid process id");
  std::vector<char> buf(4096);
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return util::fail("readlink " + link + ": " + std::strerror(errno));
  if (static_cast<std::size_t>(n) >= buf.size()) return util::fail("readlink " + link + ": path too long");
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

util::Status askToEnd(int pid) {
  if (pid <= 0) return util::fail("kill " + std::to_string(pid) + ": invalid process id");
  // Its helpers share the group it leads and go at the same moment; a process in
  // someone else's group gets the request alone.
  const int target = ::getpgid(pid) == pid ? -pid : pid;
  if (::kill(target, SIGTERM) != 0) return util::fail("kill " + std::to_string(pid) + ": " + std::strerror(errno));
  return {};
}

bool runsAsThisUser(int pid) {
  struct stat st {};
  if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

}  // namespace hxd::platform
