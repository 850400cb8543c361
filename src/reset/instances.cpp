#include "reset/instances.hpp"

#include <charconv>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "reset/client_lock.hpp"
#include "reset/profile_dir.hpp"
#include "util/text.hpp"

namespace hxd::reset {
namespace {

// A decimal integer, optionally signed, and nothing else.
std::optional<int> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

}  // namespace

util::Status ProcessTools::endProcessTree(int pid) { return platform::endProcessTree(pid); }
std::optional<std::string> ProcessTools::processName(int pid) { return platform::processName(pid); }
bool ProcessTools::runsAsThisUser(int pid) { return platform::runsAsThisUser(pid); }
util::Result<std::string> ProcessTools::commandLineOf(int pid) { return platform::commandLineOf(pid); }
int ProcessTools::currentPid() { return platform::currentPid(); }
util::Result<std::vector<platform::ProcessEntry>> ProcessTools::listProcesses() { return platform::listProcesses(); }

ProcessTools& systemTools() {
  static ProcessTools tools;
  return tools;
}

bool pidIsDesktop(int pid, ProcessTools& tools) {
  auto name = tools.processName(pid);
  return name && util::toLower(*name).find("halvix-desktop") != std::string::npos;
}

void stopDesktopPID(int pid, ProcessTools& tools) {
  if (pid <= 0 || pid == tools.currentPid()) return;
  if (!pidIsDesktop(pid, tools)) return;
  (void)tools.endProcessTree(pid);
  const auto deadline = std::chrono::steady_clock::now() + tools.stopWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!tools.processName(pid)) return;
    std::this_thread::sleep_for(tools.stopPoll);
  }
  if (tools.processName(pid)) (void)tools.endProcessTree(pid);
}

bool runsClient(const platform::ProcessEntry& process) {
  auto clientFile = [](std::string_view path) {
    if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path == "halvix-desktop" || path.starts_with("halvix-desktop-");
  };
  return clientFile(process.executable) || clientFile(process.argv0);
}

void stopByScan(std::string_view dir, std::string_view defaultDir, ProcessTools& tools) {
  auto listed = tools.listProcesses();
  if (!listed) return;
  const int self = tools.currentPid();
  for (const auto& process : *listed) {
    if (process.pid <= 0 || process.pid == self || !runsClient(process)) continue;
    const int pid = process.pid;
    auto commandLine = tools.commandLineOf(pid);
    // No command line means the process is gone or cannot be looked at; taken as a
    // client without flags it would pass for a user of the default directory.
    if (!commandLine || util::trimSpace(*commandLine).empty() || !argsUsesProfile(*commandLine, dir, defaultDir)) {
      continue;
    }
    // Without a profile flag a client uses its own user's home, which says nothing
    // about ours: another user's client must not be taken for one of ours.
    if (profileArgument(*commandLine).empty() && !tools.runsAsThisUser(pid)) continue;
    stopDesktopPID(pid, tools);
  }
}

void stopInstances(std::string_view dir, std::string_view defaultDir, ProcessTools& tools) {
  std::optional<int> named;
  if (auto pidText = platform::readFile(platform::fromPath(platform::toPath(dir) / "client.pid"))) {
    named = parseDecimal(util::trimSpace(*pidText));
    if (named) stopDesktopPID(*named, tools);
  }
  // The lock's holder runs on this directory whatever client.pid says, and is found
  // where the scan finds nothing (no process tools, a profile path with a blank).
  if (auto holder = lockHolderPid(dir); holder && holder != named) stopDesktopPID(*holder, tools);
  stopByScan(dir, defaultDir, tools);
}

std::string profileArgument(std::string_view commandLine) {
  std::string value;
  auto all = words(commandLine);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string_view w = all[i];
    if (w == "-profile" || w == "--profile") {
      if (i + 1 < all.size()) value = all[++i];
    } else if (w.starts_with("-profile=")) {
      value = w.substr(9);
    } else if (w.starts_with("--profile=")) {
      value = w.substr(10);
    }
  }
  return value;
}

bool argsUsesProfile(std::string_view commandLine, std::string_view dir, std::string_view defaultDir) {
  std::string value = profileArgument(commandLine);
  if (value.empty()) return sameDirText(defaultDir, dir);
  return sameDirText(absoluteDir(value), dir);
}

}  // namespace hxd::reset
