#include "launcher/client.hpp"

#include <cstdlib>
#include <memory>
#include <thread>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "browser/find_chrome.hpp"
#include "browser/profile_preferences.hpp"
#include "cdp/connection.hpp"
#include "launcher/bring_to_front.hpp"
#include "launcher/browser_process.hpp"
#include "launcher/endings.hpp"
#include "launcher/fatal.hpp"
#include "launcher/handover.hpp"
#include "launcher/navigation.hpp"
#include "launcher/options.hpp"
#include "launcher/startup_values.hpp"
#include "platform/console.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "reset/client_lock.hpp"
#include "settings/desktop_config.hpp"
#include "settings/server_conf.hpp"
#include "settings/settings_service.hpp"
#include "supervise/main_window.hpp"
#include "supervise/watcher.hpp"
#include "update/self_path.hpp"
#include "update/updater.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace hxd::launcher {
namespace {

std::string joinPath(std::string_view dir, std::string_view name) {
  return platform::fromPath(platform::toPath(dir) / platform::toPath(name));
}

std::string profileDirectory(const Options& o) {
  if (!o.profile.empty()) return o.profile;
  auto home = platform::homeDir();
  if (!home) fatal(home.error());
  return joinPath(*home, ".halvix-desktop");
}

// Stops the browser without losing what it has not written yet: a browser ended by
// force right after the server set a cookie loses that cookie, so it is first asked to
// close over DevTools and ended by force only when it is still running after `grace`.
void stopBrowser(BrowserProcess& browserProc, const ConnectionHolder& holder, std::chrono::milliseconds grace) {
  auto connection = holder.get();
  if (connection && !connection->Dead().fired()) {
    // The reply is not awaited here: a hung browser must not hold up the ending.
    std::thread([connection] { (void)connection->call("Browser.close"); }).detach();
    if (browserProc.waitExitFor(grace)) return;
  }
  browserProc.killGroup();
}

[[noreturn]] void stopAndEnd(BrowserProcess& browserProc, const ConnectionHolder& holder,
                             std::chrono::milliseconds grace, std::string_view message) {
  platform::writeOut(message);
  stopBrowser(browserProc, holder, grace);
  browserProc.waitExitFor(grace);
  std::_Exit(0);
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
  // Held until the process ends: while it is, every later start on this profile hands
  // over to this client instead of starting a second browser on it.
  const std::string lockPath = reset::clientLockPath(profileDir);
  std::optional<platform::FileLock> profileLock;
  if (auto taken = platform::FileLock::tryTake(lockPath); !taken) {
    platform::writeErr(util::format("无法锁定 %s（%v），不检查是否已有客户端在运行\n", lockPath, taken.error()));
  } else if (!*taken) {
    auto url = urlOption(opt);
    if (!url) fatal(url.error());
    return handOver(profileDir, *url, tuning.handoverWait);
  } else {
    profileLock = std::move(*taken);
  }
  (void)platform::replaceFile(joinPath(profileDir, "client.pid"), std::to_string(platform::currentPid()), 0600);

  update::removeStaleUpdate();

  const std::string configPath = joinPath(profileDir, "config.json");
  settings::desktopConfig saved = settings::loadDesktopConfig(configPath);
  auto serverAddress = settleServerAddress(opt, saved);
  if (!serverAddress) fatal(serverAddress.error());
  settings::serverConf conf(configPath, saved, *serverAddress);

  update::updater updater;
  std::thread([&updater, delay = tuning.firstUpdateCheck] {
    std::this_thread::sleep_for(delay);
    updater.check();
  }).detach();

  auto settingsFirstPort = settingsPort(opt);
  if (!settingsFirstPort) fatal(settingsFirstPort.error());

  auto chromePath = browser::findChrome(opt.chrome);
  if (!chromePath) fatal(chromePath.error());

  int debugPort = static_cast<int>(opt.port);
  if (debugPort == 0) {
    auto port = browser::freePort();
    if (!port) fatal(port.error());
    debugPort = *port;
  }

  supervise::mainWindow window;
  ConnectionHolder holder;
  Navigator navigator(holder, window);

  const std::string settingsAddress = settings::listenSettings(
      *settingsFirstPort, conf, updater, [&navigator](std::string address) { navigator.navigate(std::move(address)); },
      [&holder, &window] { return bringToFront(holder, window); });
  // Not fatal: a later start then cannot reach this client and says so.
  if (profileLock) (void)profileLock->rewrite(reset::encodeClientRecord({platform::currentPid(), settingsAddress}));
  const std::string startAddress =
      (opt.url.empty() && !opt.autoConnect && !settingsAddress.empty()) ? settingsAddress + "/?pick=1" : *serverAddress;

  // Not fatal: without it only embedded applications from other sites lose their cookies.
  if (auto prefs = browser::allowThirdPartyCookies(profileDir); !prefs) {
    platform::writeErr(prefs.error().text + "\n");
  }

  auto tail = std::make_shared<browser::tailBuf>();
  auto started = platform::startProcess({*chromePath, browser::chromeArgs(startAddress, profileDir, debugPort),
                                         [tail](std::string_view bytes) { tail->Write(bytes); }});
  if (!started) fatal(started.error());
  BrowserProcess browserProc(*started, tail);

  std::string banner = util::format(
      "Halvix 桌面客户端已启动\n  版本:     %s\n  浏览器:   %s\n  打开:     %s\n  调试端口: %d\n  用户目录: %s\n",
      util::clientVersion, *chromePath, startAddress, debugPort, profileDir);
  if (!settingsAddress.empty()) {
    banner += util::format("  设置页:   %s（窗口右下角 ⚙ 进入；连接的地址保存在 %s）\n", settingsAddress, configPath);
  }
  platform::writeOut(banner);

  EndingsQueue endings;
  platform::watchExitSignals([&endings] { endings.tryPush(Ending::exitSignal); });

  auto endpoint = browser::waitDevtools(debugPort, tuning.devtoolsWait);
  if (!endpoint) {
    browserProc.killGroup();
    fatal(util::wrap("连接 Chrome 调试端口失败: %w\nChrome 输出末尾:\n%s", endpoint.error(), endpoint.error(),
                     browserProc.errorTail()));
  }
  cdp::ConnectionLimits limits;
  limits.report = [](const std::string& line) { platform::writeErr(line); };
  auto connection = cdp::dialCDP(*endpoint, limits);
  if (!connection) {
    browserProc.killGroup();
    fatal(connection.error());
  }
  holder.publish(*connection);
  (*connection)->Dead().subscribe([&endings] { endings.tryPush(Ending::connectionLost); });

  util::Signal done;
  done.subscribe([&endings] { endings.tryPush(Ending::mainWindowClosed); });
  std::thread([connection = *connection, debugPort, &conf, settingsAddress, &window, &done] {
    supervise::watchTargets(connection, platform::currentPid(), debugPort, conf, documentReferrer(), settingsAddress,
                            window, done);
  }).detach();

  browserProc.startExitWaiter([&endings] { endings.tryPush(Ending::browserExited); });
  updater.restartReady().subscribe([&endings] { endings.tryPush(Ending::restartRequested); });

  // Every ending ends the process right here: the tasks still running use the records
  // above, which must outlive them.
  switch (endings.pop()) {
    case Ending::connectionLost:
      stopAndEnd(browserProc, holder, tuning.browserExitGrace, "CDP 连接断开，桌面客户端退出。\n");
    case Ending::mainWindowClosed:
      stopAndEnd(browserProc, holder, tuning.browserExitGrace, "主窗口已关闭，桌面客户端退出。\n");
    case Ending::browserExited:
      if (auto r = browserProc.exitResult(); !r) {
        platform::writeErr(
            util::format("Chrome 异常退出: %v\nChrome 输出末尾:\n%s\n", r.error(), browserProc.errorTail()));
      }
      platform::writeOut("桌面客户端已退出。\n");
      std::_Exit(0);
    case Ending::exitSignal:
      platform::writeOut("收到退出信号，关闭 Chrome…\n");
      stopBrowser(browserProc, holder, tuning.browserExitGrace);
      browserProc.waitExit();
      std::_Exit(0);
    case Ending::restartRequested:
      platform::writeOut("自动更新完成，重启客户端…\n");
      stopBrowser(browserProc, holder, tuning.browserExitGrace);
      browserProc.waitExitFor(tuning.browserExitGrace);
      // The new executable starts while this process still ends: holding the lock any
      // longer would make it hand over to a client that is going.
      profileLock.reset();
      update::restartSelf();
  }
  std::_Exit(0);
}

}  // namespace hxd::launcher
