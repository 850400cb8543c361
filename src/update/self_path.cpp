#include "update/self_path.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/console.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/restart.hpp"
#include "platform/system.hpp"
#include "update/install.hpp"
#include "util/format.hpp"

namespace hxd::update {

util::Result<std::string> installedExecutable(const std::string& executable) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path dir = platform::toPath(executable).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) {
      return util::fail(
          util::format("这是构建目录 %s 中的开发构建，不支持自动更新；请使用安装版本", platform::fromPath(dir)));
    }
    if (dir == dir.parent_path()) break;
  }
  return executable;
}

util::Result<std::string> selfPath() {
  // Read once: an update renames the running executable aside, and from then on the
  // system names the running program by its new name, which a restart must not start.
  static const util::Result<std::string> path = []() -> util::Result<std::string> {
    auto exe = platform::executablePath();
    if (!exe) return exe;
    std::error_code ec;
    auto resolved = std::filesystem::canonical(platform::toPath(*exe), ec);
    return installedExecutable(ec ? *exe : platform::fromPath(resolved));
  }();
  return path;
}

void removeStaleUpdate(const std::string& executable) {
  namespace fs = std::filesystem;
  const UpdateFiles files(executable);
  // Another instance updating this executable right now owns every file beside it.
  auto lock = platform::FileLock::tryTake(files.lock);
  if (!lock || !*lock) return;
  (*lock)->removeWhenReleased();  // one left by an update that was killed
  std::error_code ec;
  fs::remove(platform::toPath(files.backup), ec);
  const fs::path exe = platform::toPath(executable);
  const fs::path dir = exe.has_parent_path() ? exe.parent_path() : fs::path(".");
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::fromPath(it->path().filename()).starts_with(files.leftoverPrefix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

void removeStaleUpdate() {
  if (auto self = selfPath()) removeStaleUpdate(*self);
}

namespace {
// Ends at once: the tasks still running must not touch anything on the way out (no
// destructors of shared records run), and on success the new process is starting.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Started from Explorer or a shortcut, the user has no console to read why the client
// went away and what to start instead: a message box says so.
[[noreturn]] void failed(const std::string& message) {
  platform::writeErr(message + "\n");
  platform::errorDialog(message);
  endProcess(1);
}
}  // namespace

void restartSelf(const util::Result<std::string>& executable, const std::vector<std::string>& args) {
  if (!executable) failed(util::format("重启失败: %v", executable.error()));
  if (auto started = platform::startDetached(*executable, args); !started) {
    failed(util::format("重启失败（%v），请手动启动 %s", started.error(), *executable));
  }
  endProcess(0);
}

void restartSelf() { restartSelf(selfPath(), platform::ownArguments()); }

}  // namespace hxd::update
