#include "launcher/client.hpp"

#include <cstdlib>
#include <memory>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "browser/find_chrome.hpp"
#include "launcher/browser_process.hpp"
#include "launcher/endings.hpp"
#include "launcher/fatal.hpp"
#include "launcher/options.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace hxd::launcher {
namespace {

constexpr std::string_view defaultServer = "http://127.0.0.1:8081";

std::string joinPath(std::string_view dir, std::string_view name) {
  return platform::fromPath(platform::toPath(dir) / platform::toPath(name));
}

std::string profileDirectory(const Options& o) {
  if (!o.profile.empty()) return o.profile;
  auto home = platform::homeDir();
  if (!home) fatal(home.error());
  return joinPath(*home, ".halvix-desktop");
}

}  // namespace

int runClient(const std::vector<std::string>& args, const Tuning& tuning) {
  ParsedOptions parsed = parseOptions(args);
  switch (parsed.outcome) {
    case util::FlagSet::Outcome::help:
      platform::writeErr(parsed.usage);
      return 0;
    case util::FlagSet::Outcome::error:
      platform::writeErr(parsed.message + "\n" + parsed.usage);
      return 2;
    case util::FlagSet::Outcome::parsed:
      break;
  }
  const Options& opt = parsed.options;
  if (opt.version) {
    platform::writeOut(util::format("halvix-desktop %s\n", util::clientVersion));
    return 0;
  }

  const std::string profileDir = profileDirectory(opt);
  if (auto made = platform::createPrivateDirs(profileDir); !made) fatal(made.error());
  (void)platform::replaceFile(joinPath(profileDir, "client.pid"), std::to_string(platform::currentPid()), 0600);

  const std::string serverAddress = opt.url.empty() ? std::string(defaultServer) : opt.url;

  auto chromePath = browser::findChrome(opt.chrome);
  if (!chromePath) fatal(chromePath.error());

  int debugPort = static_cast<int>(opt.port);
  if (debugPort == 0) {
    auto port = browser::freePort();
    if (!port) fatal(port.error());
    debugPort = *port;
  }

  const std::string startAddress = serverAddress;

  auto tail = std::make_shared<browser::tailBuf>();
  auto started = platform::startProcess(
      {*chromePath, browser::chromeArgs(startAddress, profileDir, debugPort),
       [tail](std::string_view bytes) { tail->Write(bytes); }});
  if (!started) fatal(started.error());
  BrowserProcess browserProc(*started, tail);

  platform::writeOut(util::format(
      "Halvix 桌面客户端已启动\n  版本:     %s\n  浏览器:   %s\n  打开:     %s\n  调试端口: %d\n  用户目录: %s\n",
      util::clientVersion, *chromePath, startAddress, debugPort, profileDir));

  EndingsQueue endings;
  platform::watchExitSignals([&endings] { endings.tryPush(Ending::exitSignal); });

  auto endpoint = browser::waitDevtools(debugPort, tuning.devtoolsWait);
  if (!endpoint) {
    browserProc.killGroup();
    fatal(util::wrap("连接 Chrome 调试端口失败: %w\nChrome 输出末尾:\n%s", endpoint.error(), endpoint.error(),
                     browserProc.errorTail()));
  }

  browserProc.startExitWaiter([&endings] { endings.tryPush(Ending::browserExited); });

  switch (endings.pop()) {
    case Ending::browserExited: {
      if (auto r = browserProc.exitResult(); !r) {
        platform::writeErr(util::format("Chrome 异常退出: %v\nChrome 输出末尾:\n%s\n", r.error(), browserProc.errorTail()));
      }
      platform::writeOut("桌面客户端已退出。\n");
      return 0;
    }
    case Ending::exitSignal:
      platform::writeOut("收到退出信号，关闭 Chrome…\n");
      browserProc.killGroup();
      browserProc.waitExit();
      return 0;
    case Ending::connectionLost:
    case Ending::mainWindowClosed:
    case Ending::restartRequested:
      break;
  }
  return 0;
}

}  // namespace hxd::launcher
