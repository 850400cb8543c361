#include "harness/browser_processes.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/read_all.hpp"
#include "support/wait_until.hpp"

namespace hxd::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The command lines of every process naming `profile`, by pid.
std::vector<std::pair<int, std::string>> commandLines(const std::string& profile) {
  std::vector<std::pair<int, std::string>> out;
  const std::string named = "--user-data-dir=" + profile + '\0';
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readAll(entry.path() / "cmdline");
    if (cmdline.find(named) != std::string::npos) out.emplace_back(std::stoi(name), std::move(cmdline));
  }
  return out;
}

int parentOf(int pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The parent follows the state, after the name in parentheses.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 4 >= stat.size() ? 0 : std::atoi(stat.c_str() + close + 4);
}
}  // namespace

std::optional<int> announcedDevtoolsPort(const std::string& profile, int parent) {
  const std::string flag = "--remote-debugging-port=";
  for (const auto& [pid, cmdline] : commandLines(profile)) {
    const auto at = cmdline.find(flag);
    if (at == std::string::npos || cmdline.find("--type=") != std::string::npos) continue;
    if (parent != 0 && parentOf(pid) != parent) continue;
    // Not yet the browser: a wrapper script on its way to it may still change the port.
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
    if (exe != "chromium" && exe != "chrome") continue;
    if (const int told = std::atoi(cmdline.c_str() + at + flag.size()); told != 0) return told;
    // The port, a line end, the browser's WebSocket path.
    const std::string picked = readAll(fs::path(profile) / "DevToolsActivePort");
    if (picked.find('\n') != std::string::npos) return std::stoi(picked);
  }
  return std::nullopt;
}

int waitForDevtoolsPort(const std::string& profile, std::chrono::milliseconds limit, int parent) {
  std::optional<int> port;
  waitUntil([&] { return (port = announcedDevtoolsPort(profile, parent)).has_value(); }, limit, 20ms);
  if (!port) throw std::runtime_error("the browser on " + profile + " named no DevTools port");
  return *port;
}

std::vector<int> browserProcesses(const std::string& profile) {
  std::vector<int> out;
  for (const auto& [pid, cmdline] : commandLines(profile)) out.push_back(pid);
  return out;
}

std::vector<int> processGroup(int leader) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid pgrp ...", the name perhaps holding blanks and parentheses.
    const std::string stat = readAll(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    int parent = 0;
    int group = 0;
    if (std::sscanf(stat.c_str() + close + 4, "%d %d", &parent, &group) == 2 && group == leader) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

int browserMainProcess(const std::string& profile) {
  for (const auto& [pid, cmdline] : commandLines(profile)) {
    if (cmdline.find("--type=") == std::string::npos) return pid;
  }
  return -1;
}

bool killBrowser(const std::string& profile) {
  // Stopped first, so that no helper sees the others go and cleans up after them.
  for (int pid : browserProcesses(profile)) ::kill(pid, SIGSTOP);
  for (int pid : browserProcesses(profile)) ::kill(pid, SIGKILL);
  return waitUntil([&] { return browserProcesses(profile).empty(); }, 10s, 20ms);
}

}  // namespace hxd::test
