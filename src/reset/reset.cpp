#include "reset/reset.hpp"

#include <array>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "orphan/orphan_browser.hpp"
#include "platform/console.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "reset/client_lock.hpp"
#include "reset/profile_dir.hpp"
#include "util/flags.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace hxd::reset {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> profileMarks{"Default", "Local State", "config.json", "client.pid"};

struct Listing {
  std::error_code failure;  // why the directory could not be listed
  bool empty = true;
  bool marked = false;  // holds an entry that only a client profile has
};

Listing listDir(const std::string& dir) {
  Listing l;
  fs::directory_iterator it(platform::toPath(dir), l.failure);
  for (; !l.failure && it != fs::directory_iterator(); it.increment(l.failure)) {
    l.empty = false;
    std::string name = platform::fromPath(it->path().filename());
    for (auto mark : profileMarks) l.marked = l.marked || name == mark;
  }
  return l;
}

// Nothing to clear: no entry at the path, or one that is not a directory.
bool absent(std::error_code failure) { return platform::notFound(failure) || failure == std::errc::not_a_directory; }

// The first word of one line, trimmed and lower-cased; empty at end of input.
std::string readAnswer(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return "";
  std::string_view rest = util::trimSpace(line);
  return util::toLower(rest.substr(0, rest.find_first_of(" \t\v\f\r\n")));
}

bool confirmed(const std::string& dir, const Console& console) {
  console.out(util::format("将清空 %s 中的全部数据：\n", dir));
  console.out("  · 浏览器登录态与站点数据（Cookie、localStorage、缓存）\n");
  console.out("  · 服务器配置与最近使用（config.json）\n");
  console.out("此操作不可恢复。继续? [y/N] ");
  std::string answer = readAnswer(console.in);
  return answer == "y" || answer == "yes";
}

// A browser that outlived its killed client keeps writing into the directory, and
// would keep a deleted profile's files open.
void stopOrphan(const std::string& dir, const Console& console) {
  const std::string lockPath = clientLockPath(dir);
  // A running client's browser goes with the client.
  if (auto held = platform::fileLockHeld(lockPath); !held || *held) return;
  std::string recorded;
  if (auto text = platform::readFile(lockPath)) {
    if (auto record = decodeClientRecord(*text)) recorded = record->devtools;
  }
  const orphan::Finding found = orphan::inspect(dir, false, recorded);
  if (found.verdict != orphan::Verdict::stopFirst) return;
  if (auto stopped = orphan::stop(dir, found.orphan); stopped) {
    console.out(orphan::stoppedLine(found.orphan));
  } else {
    console.err(orphan::notStoppedLine(found.orphan, stopped.error()));
  }
}

}  // namespace

int runReset(const std::vector<std::string>& args, const util::Result<std::string>& home, const Console& console,
             ProcessTools& tools) {
  std::string profile;
  bool yes = false;
  util::FlagSet flags("halvix-desktop reset");
  flags.addString("profile", "要清空的用户数据目录（默认 ~/.halvix-desktop）", &profile);
  flags.addBool("y", "跳过确认直接执行", &yes);
  auto parsed = flags.parse(args);
  if (parsed.outcome == util::FlagSet::Outcome::help) {
    console.err(flags.usage());
    return 0;
  }
  if (parsed.outcome == util::FlagSet::Outcome::error) {
    console.err(parsed.message + "\n" + flags.usage());
    return 2;
  }

  if (!home) {
    console.err("halvix-desktop reset: " + home.error().text + "\n");
    return 1;
  }
  const std::string defaultDir = defaultProfileDir(*home);
  const std::string dir = absoluteDir(profile.empty() ? defaultDir : profile);

  if (isRootOrHome(dir, *home)) {
    console.err(util::format("halvix-desktop reset: 拒绝清空 %s\n", dir));
    return 1;
  }
  // Deleting a link deletes the link alone: the profile it leads to would keep every
  // file while the command reported it cleared.
  if (auto target = platform::linkTarget(dir)) {
    const std::string where = target->empty() ? "无法读出的位置" : *target;
    console.err(util::format(
        "halvix-desktop reset: %s 是指向 %s 的符号链接，拒绝清空；要清空，请用 -profile 指定它指向的目录\n", dir,
        where));
    return 1;
  }
  Listing listing = listDir(dir);
  if (listing.failure && absent(listing.failure)) {
    console.out(util::format("目录 %s 不存在，没有需要清空的数据。\n", dir));
    return 0;
  }
  // A directory that exists but cannot be read is not empty for all we know.
  if (listing.failure) {
    console.err(util::format("halvix-desktop reset: 读取 %s 失败: %v\n", dir, platform::errorText(listing.failure)));
    return 1;
  }
  if (!listing.empty && !listing.marked) {
    console.err(util::format(
        "halvix-desktop reset: %s 不是桌面客户端的数据目录（无 Default/Local State/config.json 特征），拒绝清空\n",
        dir));
    return 1;
  }
  if (!yes && !confirmed(dir, console)) {
    console.out("已取消。\n");
    return 0;
  }

  // Before the clients: a browser that a stopped client's forced end is still tearing
  // down would pass for one that outlived its client.
  stopOrphan(dir, console);
  stopInstances(dir, defaultDir, tools);

  if (auto removed = platform::removeTree(dir); !removed) {
    console.err(util::format("halvix-desktop reset: 删除 %s 失败: %v\n", dir, removed.error()));
    return 1;
  }
  if (auto made = platform::createPrivateDirs(dir); !made) {
    console.err(util::format("halvix-desktop reset: 重建 %s 失败: %v\n", dir, made.error()));
    return 1;
  }
  console.out(util::format("✓ 已清空 %s（登录态、站点数据、服务器配置），下次启动即全新状态。\n", dir));
  return 0;
}

int runReset(const std::vector<std::string>& args) {
  Console console{std::cin, platform::writeOut, platform::writeErr};
  return runReset(args, platform::homeDir(), console, systemTools());
}

}  // namespace hxd::reset
