#include "orphan/orphan_browser.hpp"

#include <charconv>
#include <filesystem>
#include <thread>

#include "browser/devtools_endpoint.hpp"
#include "orphan/devtools_close.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/url_parts.hpp"

namespace hxd::orphan {
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view profileFlag = "--user-data-dir=";
constexpr std::string_view portFlag = "--remote-debugging-port=";

std::optional<int> parsePositive(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The value of the last `flag` among the arguments; the browser takes the last one.
std::optional<std::string> lastValue(const std::vector<std::string>& args, std::string_view flag) {
  std::optional<std::string> value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(flag)) value = args[i].substr(flag.size());
  }
  return value;
}

struct LockOwner {
  std::string host;
  int pid = 0;
};

// Chromium's profile lock: a link whose target is "<host>-<pid>" (the host name may hold
// dashes itself). Windows' browsers keep no such link.
std::optional<LockOwner> lockOwner(const fs::path& profile) {
  const auto link = platform::linkTarget(platform::fromPath(profile / "SingletonLock"));
  if (!link) return std::nullopt;
  const std::string& target = *link;
  const auto dash = target.rfind('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  auto pid = parsePositive(std::string_view(target).substr(dash + 1));
  if (!pid) return std::nullopt;
  return LockOwner{target.substr(0, dash), *pid};
}

// Whether the process is a browser, not one of its helpers, told to keep its data in
// `profile`: the lock's process id may have gone to another program since.
bool startedOn(const fs::path& profile, int pid, const std::vector<std::string>& args, SystemFacts& facts) {
  if (lastValue(args, "--type=")) return false;
  auto named = lastValue(args, profileFlag);
  if (!named || named->empty()) return false;
  fs::path dir = platform::toPath(*named);
  if (dir.is_relative()) {
    auto cwd = facts.workingDirectoryOf(pid);
    if (!cwd) return false;
    dir = platform::toPath(*cwd) / dir;
  }
  std::error_code ec;
  return fs::equivalent(dir, profile, ec);
}

// The DevTools port the browser was told, or, told 0, the one it picked and wrote into
// the profile; 0 when neither says.
int debugPortOf(const fs::path& profile, const std::vector<std::string>& args) {
  auto told = lastValue(args, portFlag);
  if (!told) return 0;
  if (auto port = parsePositive(*told)) return *port;
  // A file left by an earlier run names a port that is not this browser's.
  if (*told != "0") return 0;
  auto picked = platform::readFile(platform::fromPath(profile / "DevToolsActivePort"));
  if (!picked) return 0;
  std::string_view first(*picked);
  first = util::trimSpace(first.substr(0, first.find('\n')));
  return parsePositive(first).value_or(0);
}

// The orphan named by the lock, when there is one.
std::optional<Orphan> lockedBy(const fs::path& profile, SystemFacts& facts) {
  auto owner = lockOwner(profile);
  if (!owner) return std::nullopt;
  // A browser of another machine sharing the profile is out of our sight and reach.
  if (owner->host != facts.hostName()) return std::nullopt;
  if (!facts.alive(owner->pid) || !facts.runsAsThisUser(owner->pid)) return std::nullopt;
  auto args = facts.argumentsOf(owner->pid);
  if (!args || !startedOn(profile, owner->pid, *args, facts)) return std::nullopt;
  return Orphan{owner->pid, debugPortOf(profile, *args), ""};
}

// The orphan named by the record of the client that started it, when it still answers.
std::optional<Orphan> recordedBy(std::string_view address, SystemFacts& facts) {
  if (address.empty()) return std::nullopt;
  auto parts = util::readUrl(address);
  if (!parts || parts->scheme != "ws" || parts->port <= 0) return std::nullopt;
  auto answering = facts.devtoolsAddress(parts->port);
  if (!answering || *answering != address) return std::nullopt;
  return Orphan{0, parts->port, std::string(address)};
}

bool gone(const fs::path& profile, const Orphan& orphan, SystemFacts& facts) {
  if (orphan.pid > 0) return !facts.alive(orphan.pid);
  if (auto answering = facts.devtoolsAddress(orphan.port); answering && *answering == orphan.address) return false;
  // Windows' browsers hold this file open, to be deleted when they let it go, until
  // their very end: a browser started before then would hand over to the one going.
  return !platform::pathExists(platform::fromPath(profile / "lockfile"));
}

bool waitGone(const fs::path& profile, const Orphan& orphan, clock::time_point deadline, const StopTuning& tuning,
              SystemFacts& facts) {
  for (;;) {
    if (gone(profile, orphan, facts)) return true;
    if (clock::now() >= deadline) return false;
    std::this_thread::sleep_for(tuning.poll);
  }
}

}  // namespace

std::string SystemFacts::hostName() { return platform::hostName(); }
bool SystemFacts::alive(int pid) { return platform::processName(pid).has_value(); }
util::Result<std::vector<std::string>> SystemFacts::argumentsOf(int pid) { return platform::argumentsOf(pid); }
util::Result<std::string> SystemFacts::workingDirectoryOf(int pid) { return platform::workingDirectoryOf(pid); }
bool SystemFacts::runsAsThisUser(int pid) { return platform::runsAsThisUser(pid); }
util::Result<std::string> SystemFacts::devtoolsAddress(int port) {
  return browser::versionAddress(port, std::chrono::seconds(1));
}

SystemFacts& systemFacts() {
  static SystemFacts facts;
  return facts;
}

util::Status StopActions::closeOverDevtools(const Orphan& orphan, clock::time_point deadline) {
  std::string address = orphan.address;
  if (address.empty()) {
    HXD_TRY_ASSIGN(address, browser::versionAddress(orphan.port, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline - clock::now())));
  }
  HXD_TRY_ASSIGN(const auto parts, util::readUrl(address));
  // The port is the one the browser was told, whatever host its address names.
  return closeBrowser(orphan.port, parts.target(), orphan.pid, deadline);
}

util::Status StopActions::askToEnd(int pid) { return platform::askToEnd(pid); }
util::Status StopActions::endForcibly(int pid) { return platform::endProcessTree(pid); }

StopActions& systemActions() {
  static StopActions actions;
  return actions;
}

namespace {
std::string named(const Orphan& orphan) {
  return orphan.pid > 0 ? util::format("进程 %d", orphan.pid) : util::format("调试端口 %d", orphan.port);
}
}  // namespace

std::string stoppedLine(const Orphan& orphan) {
  return util::format("发现上次遗留的 Chrome（%s），已将其关闭\n", named(orphan));
}

std::string notStoppedLine(const Orphan& orphan, const util::Error& why) {
  return util::format("发现上次遗留的 Chrome（%s），但无法将其关闭: %v\n", named(orphan), why);
}

Finding inspect(std::string_view profileDir, bool clientHoldsProfile, std::string_view recordedAddress,
                SystemFacts& facts) {
  if (clientHoldsProfile) return {Verdict::handOver, {}};
  const fs::path profile = platform::toPath(profileDir);
  if (auto orphan = lockedBy(profile, facts)) return {Verdict::stopFirst, *orphan};
  if (auto orphan = recordedBy(recordedAddress, facts)) return {Verdict::stopFirst, *orphan};
  return {Verdict::start, {}};
}

util::Status stop(std::string_view profileDir, const Orphan& orphan, const StopTuning& tuning, SystemFacts& facts,
                  StopActions& actions) {
  const fs::path profile = platform::toPath(profileDir);
  util::Status closed = util::fail(util::format("调试端口 %d 上的浏览器仍在运行", orphan.port));
  if (orphan.port > 0) {
    const auto deadline = clock::now() + tuning.closeWait;
    closed = actions.closeOverDevtools(orphan, deadline);
    if (closed) {
      if (waitGone(profile, orphan, deadline, tuning, facts)) return {};
      closed = util::fail(util::format("调试端口 %d 上的浏览器仍在运行", orphan.port));
    }
  }
  if (orphan.pid <= 0) return closed;
  if (auto asked = actions.askToEnd(orphan.pid)) {
    if (waitGone(profile, orphan, clock::now() + tuning.termWait, tuning, facts)) return {};
  } else if (!facts.alive(orphan.pid)) {
    return {};
  }
  (void)actions.endForcibly(orphan.pid);
  if (waitGone(profile, orphan, clock::now() + tuning.killWait, tuning, facts)) return {};
  return util::fail(util::format("进程 %d 仍在运行", orphan.pid));
}

}  // namespace hxd::orphan
