// The client's threads, each started through platform::startThread (named, and what
// escapes its body is reported). Who starts it: what it owns; how it ends.
// - hxd-update-check, startServices: nothing (calls the run's updater); after the first
//   release check.
// - hxd-settings, listenSettings: the settings service's listener; with the process.
// - hxd-settings-conn, the settings service, one per connection: that connection; when
//   the peer closes it or its time limits run out.
// - hxd-signals, watchExitSignals: the delivery of interrupt and termination requests
//   (hxd-session-end on Windows: the hidden window that hears of log-off and
//   shut-down); with the process.
// - hxd-watcher, connectAndWatch: the target watcher's tables; after firing the done
//   signal when the main window closes, or with the process. Its failure, like a failed
//   handler on the DevTools connection's thread, ends the run with status 1.
// - hxd-cookie-norm, hxd-cookie-mirror, the watcher: the two cookie tasks; with the
//   process. Paused requests and network events are handled on the DevTools connection's
//   own thread.
// - hxd-patch (one per page session) and hxd-first-watch, the watcher: that session's
//   patch loop and the first page's wait for the settings page; when their session goes.
// - hxd-exit-wait, BrowserProcess::startExitWaiter: the wait for the browser process;
//   once the browser has ended.
// - hxd-navigate, Navigator::navigate, one per request: that navigation; once done,
//   taken over by a later request, or given up.
// - hxd-close, stopBrowser: the browser's close request; with its reply or the process.
// - hxd-cdp, dialCDP: the DevTools connection's socket, replies, paused requests and the
//   cookie bridge's network events; owned and joined by the connection, with the process.
// Outside this list: the updater's download thread, and the threads that read a started
// process's error output (owned by the process record).
#include "launcher/client.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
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
#include "launcher/server_change_consent.hpp"
#include "launcher/startup_values.hpp"
#include "orphan/orphan_browser.hpp"
#include "platform/console.hpp"
#include "platform/console_log.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "reset/client_lock.hpp"
#include "reset/profile_dir.hpp"
#include "settings/desktop_config.hpp"
#include "settings/server_address.hpp"
#include "settings/server_conf.hpp"
#include "settings/settings_service.hpp"
#include "supervise/main_window.hpp"
#include "supervise/watcher.hpp"
#include "update/release.hpp"
#include "update/self_path.hpp"
#include "update/updater.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace hxd::launcher {
namespace {

std::string joinPath(std::string_view dir, std::string_view name) {
  return platform::fromPath(platform::toPath(dir) / platform::toPath(name));
}

// One run of the client, from its profile to its ending. Every task it starts uses its
// records, so a run that has started its services is never destroyed: it ends the
// process instead.
class ClientRun {
 public:
  ClientRun(const Options& options, const Tuning& tuning, Environment env)
      : opt_(options),
        tuning_(tuning),
        env_(std::move(env)),
        updater_(std::string(util::clientVersion),
                 {.updateBase = update::updateBase(env_.updateBase), .proxies = env_.proxies}) {}

  // Takes the profile directory and its lock. An exit status when the run ends here: the
  // profile is in use and this start has handed over to the client running on it.
  std::optional<int> prepareProfile() {
    profileDir_ = profileDirectory();
    if (auto made = platform::createPrivateDirs(profileDir_); !made) fatal(made.error());
    // Without a console the user has no other way to learn what happened. Nothing the
    // client prints is secret: the activation secret and cookie values never go out.
    if (platform::consoleUnseen()) platform::copyConsoleTo(joinPath(profileDir_, "client.log"));
    // Held until the process ends: while it is, every later start on this profile hands
    // over to this client instead of starting a second browser on it.
    const std::string lockPath = reset::clientLockPath(profileDir_);
    if (auto taken = platform::FileLock::tryTake(lockPath); !taken) {
      platform::writeErr(util::format("无法锁定 %s（%v），不检查是否已有客户端在运行\n", lockPath, taken.error()));
    } else {
      // A client that held the lock before and was killed left its record there, and
      // perhaps its browser running.
      std::string recorded;
      if (auto text = platform::readFile(lockPath); *taken && text) {
        if (auto record = reset::decodeClientRecord(*text)) recorded = record->devtools;
      }
      const orphan::Finding found = orphan::inspect(profileDir_, !*taken, recorded);
      if (found.verdict == orphan::Verdict::handOver) {
        auto url = urlOption(opt_);
        if (!url) fatal(url.error());
        return handOver(profileDir_, *url, tuning_.handoverWait);
      }
      profileLock_ = std::move(*taken);
      // Its browser would take ours for a second window of its own and end it.
      if (found.verdict == orphan::Verdict::stopFirst) {
        if (auto stopped = orphan::stop(profileDir_, found.orphan); stopped) {
          platform::writeOut(orphan::stoppedLine(found.orphan));
        } else {
          platform::writeErr(orphan::notStoppedLine(found.orphan, stopped.error()));
        }
      }
    }
    // Not fatal: without it `reset` finds this client through the lock alone.
    const std::string pidPath = joinPath(profileDir_, "client.pid");
    if (auto written = platform::replaceFile(pidPath, std::to_string(platform::currentPid()), 0600); !written) {
      platform::writeErr(util::format("无法写入 %s（%v）\n", pidPath, written.error()));
    }
    update::removeStaleUpdate();
    return std::nullopt;
  }

  // The saved configuration, the first release check and the settings service.
  void startServices() {
    configPath_ = joinPath(profileDir_, "config.json");
    settings::desktopConfig saved = settings::loadDesktopConfig(configPath_);
    auto serverAddress = settleServerAddress(opt_, saved);
    if (!serverAddress) fatal(serverAddress.error());
    serverAddress_ = *serverAddress;
    conf_.emplace(configPath_, saved, serverAddress_);

    platform::startThread("hxd-update-check", [this] {
      std::this_thread::sleep_for(tuning_.firstUpdateCheck);
      updater_.check();
    }).detach();

    auto firstPort = settingsPort(opt_, env_.confPort);
    if (!firstPort) fatal(firstPort.error());
    // Without a secret no later start can hand over to this run: it says so and ends.
    auto secret = platform::randomHex(32);
    if (!secret)
      platform::writeErr(util::format("无法生成激活凭据（%v），之后的启动将无法切换到本窗口\n", secret.error()));
    activationSecret_ = secret.value_or("");
    settings_ = settings::listenSettings(
        *firstPort, settings::settingsHandler{
                        .conf = *conf_,
                        .upd = updater_,
                        .nav = [this](std::string address) { navigator_.navigate(std::move(address)); },
                        .activate = [this] { return bringToFront(holder_, window_); },
                        .consent = [this](const std::string& address) { return consent_.ask(address); },
                        .activationSecret = activationSecret_,
                    });
    if (settings_) settingsAddress_ = settings_->address();
    recordRun();
  }

  // What a later start on this profile reads in client.lock: how to reach this client and,
  // while it runs, its browser's DevTools address. Not fatal when it cannot be written: a
  // later start then cannot reach this client and says so.
  void recordRun(std::string devtools = {}) {
    if (!profileLock_) return;
    (void)profileLock_->rewrite(
        reset::encodeClientRecord({platform::currentPid(), settingsAddress_, activationSecret_, std::move(devtools)}));
  }

  void startBrowser() {
    auto chromePath = browser::findChrome(opt_.chrome, env_.chrome, env_.programs);
    if (!chromePath) fatal(chromePath.error());
    auto named = debugPortOption(opt_);
    if (!named) fatal(named.error());
    if (*named) {
      debugPort_ = **named;
      if (!browser::isBrowserRefusedPort(debugPort_)) {
        platform::writeOut(util::format(
            "注意: 调试端口 %d 不在浏览器拒绝访问的端口之列，客户端接管网页之前，网页可以访问它\n", debugPort_));
      }
    } else {
      auto port = browser::freeDebugPort(settings::portOf(serverAddress_));
      if (!port) fatal(port.error());
      debugPort_ = *port;
    }
    const bool startsOnSettings = opt_.url.empty() && !opt_.autoConnect && !settingsAddress_.empty();
    const std::string startAddress = startsOnSettings ? settingsAddress_ + "/?pick=1" : serverAddress_;
    // Only the pages' own interception sees what runs; without it every change is asked.
    ownPages_.expect(settingsAddress_, startsOnSettings && env_.noFetch.empty());

    // Without the refusal in it a page could have the browser send requests to the DevTools
    // endpoint.
    if (auto prepared = browser::preparePreferences(profileDir_, debugPort_); !prepared) fatal(prepared.error());

    auto tail = std::make_shared<browser::tailBuf>();
    // Started from the entry thread, which lasts as long as the process (every run ends
    // the process from it): on Linux the browser is sent its end when the thread that
    // started it ends, and must not get it while the client runs on.
    auto started = platform::startProcess({.executable = *chromePath,
                                           .args = browser::chromeArgs(startAddress, profileDir_, debugPort_),
                                           .stderrSink = [tail](std::string_view bytes) { tail->Write(bytes); },
                                           .endWithThisProcess = true});
    if (!started) fatal(started.error());
    browser_.emplace(*started, tail);

    std::string banner = util::format(
        "Halvix 桌面客户端已启动\n  版本:     %s\n  浏览器:   %s\n  打开:     %s\n  调试端口: %d\n  用户目录: %s\n",
        util::clientVersion, *chromePath, startAddress, debugPort_, profileDir_);
    if (!settingsAddress_.empty()) {
      banner +=
          util::format("  设置页:   %s（窗口右下角 ⚙ 进入；连接的地址保存在 %s）\n", settingsAddress_, configPath_);
    }
    platform::writeOut(banner);
  }

  // Connects to the browser and starts watching its pages; from here on every ending
  // reaches the endings queue.
  void connectAndWatch() {
    if (auto watching = platform::watchExitSignals([this] { endings_.tryPush(Ending::exitSignal); }); !watching) {
      platform::writeErr(
          util::format("无法接收退出信号（%v），Ctrl+C 将直接结束客户端而不关闭 Chrome\n", watching.error()));
    }

    auto endpoint = browser::waitDevtools(debugPort_, tuning_.devtoolsWait);
    if (!endpoint) {
      browser_->kill();
      fatal(util::wrap("连接 Chrome 调试端口失败: %w\nChrome 输出末尾:\n%s", endpoint.error(), browser_->errorTail()));
    }
    // A later start finds this browser by the address should this client be killed and
    // the browser outlive it after all.
    recordRun(*endpoint);
    cdp::ConnectionLimits limits;
    limits.report = [](const std::string& line) { platform::writeErr(line); };
    limits.onIoThreadStart = [] { platform::nameThisThread("hxd-cdp"); };
    limits.handlerFailed = [this](const util::Error& failure) { supervisionFailed(failure); };
    auto connection = cdp::dialCDP(*endpoint, limits);
    if (!connection) {
      browser_->kill();
      fatal(connection.error());
    }
    holder_.publish(*connection);
    (*connection)->Dead().subscribe([this] { endings_.tryPush(Ending::connectionLost); });

    done_.subscribe([this] { endings_.tryPush(Ending::mainWindowClosed); });
    supervise::WatchTuning watch;
    watch.interceptPages = env_.noFetch.empty();
    platform::startThread("hxd-watcher", [this, connection = *connection, watch] {
      try {
        auto watched = supervise::watchTargets(connection, platform::currentPid(), debugPort_, *conf_,
                                               documentReferrer(env_.docReferrer), settingsAddress_, window_, done_,
                                               watch, &ownPages_);
        if (!watched) supervisionFailed(watched.error());
      } catch (const std::exception& e) {
        supervisionFailed(util::Error(util::format("目标监视任务异常: %s", e.what())));
      }
    }).detach();

    browser_->startExitWaiter([this] { endings_.tryPush(Ending::browserExited); });
    updater_.restartReady().subscribe([this] { endings_.tryPush(Ending::restartRequested); });
  }

  Ending waitForEnding() { return endings_.pop(); }

  // Every ending ends the process here: the tasks still running use this run's records,
  // which must outlive them.
  [[noreturn]] void endRun(Ending ending) {
    switch (ending) {
      case Ending::connectionLost:
        platform::writeOut("CDP 连接断开，桌面客户端退出。\n");
        break;
      case Ending::mainWindowClosed:
        platform::writeOut("主窗口已关闭，桌面客户端退出。\n");
        break;
      case Ending::browserExited:
        if (auto r = browser_->exitResult(); !r) {
          platform::writeErr(
              util::format("Chrome 异常退出: %v\nChrome 输出末尾:\n%s\n", r.error(), browser_->errorTail()));
        }
        platform::writeOut("桌面客户端已退出。\n");
        break;
      case Ending::exitSignal:
        platform::writeOut("收到退出信号，关闭 Chrome…\n");
        break;
      case Ending::restartRequested:
        platform::writeOut("自动更新完成，重启客户端…\n");
        break;
      case Ending::supervisionFailed: {
        std::lock_guard lock(failureMu_);
        platform::writeErr(util::format("页面监管失效（%v），为安全起见关闭 Chrome 并退出。\n", failure_));
        break;
      }
    }
    stopBrowser();
    if (ending == Ending::exitSignal) {
      // Whoever asked the client to end expects the browser gone once it has; one that
      // even the forced end does not stop is named, not waited for for ever.
      if (!browser_->waitExitFor(tuning_.browserKillWait)) {
        platform::writeErr(
            util::format("Chrome 被强制结束后 %v 内仍未退出，客户端不再等待\n", tuning_.browserKillWait));
      }
    } else {
      browser_->waitExitFor(tuning_.browserExitGrace);
    }
    // Its address would only send the next start to knock on a port nobody answers on.
    if (browser_->exited()) recordRun();
    if (ending == Ending::restartRequested) {
      // The new executable starts while this process still ends: holding the lock any
      // longer would make it hand over to a client that is going.
      profileLock_.reset();
      update::restartSelf();
    }
    std::_Exit(ending == Ending::supervisionFailed ? 1 : 0);
  }

 private:
  std::string profileDirectory() const {
    if (!opt_.profile.empty()) return opt_.profile;
    auto home = platform::homeDir();
    if (!home) fatal(home.error());
    return reset::defaultProfileDir(*home);
  }

  // From any thread: the first failure is the one told.
  void supervisionFailed(const util::Error& failure) {
    {
      std::lock_guard lock(failureMu_);
      if (failure_.text.empty()) failure_ = failure;
    }
    endings_.tryPush(Ending::supervisionFailed);
  }

  // Stops the browser without losing what it has not written yet: a browser ended by
  // force right after the server set a cookie loses that cookie, so it is first asked to
  // close over DevTools and ended by force only when it is still running after the grace.
  void stopBrowser() {
    if (browser_->exited()) return;
    auto connection = holder_.get();
    if (connection && !connection->Dead().fired()) {
      // The reply is not awaited here: a hung browser must not hold up the ending.
      platform::startThread("hxd-close", [connection] { (void)connection->call("Browser.close"); }).detach();
      if (browser_->waitExitFor(tuning_.browserExitGrace)) return;
    }
    browser_->kill();
  }

  const Options& opt_;
  const Tuning& tuning_;
  const Environment env_;
  std::string profileDir_;
  std::optional<platform::FileLock> profileLock_;
  std::string configPath_;
  std::string serverAddress_;
  std::optional<settings::serverConf> conf_;
  update::updater updater_;
  supervise::mainWindow window_;
  ConnectionHolder holder_;
  Navigator navigator_{holder_, window_};
  supervise::OwnPages ownPages_;
  ServerChangeConsent consent_{holder_, window_, ownPages_};
  std::unique_ptr<settings::SettingsServer> settings_;
  std::string settingsAddress_;
  std::string activationSecret_;
  int debugPort_ = 0;
  std::optional<BrowserProcess> browser_;
  EndingsQueue endings_;
  std::mutex failureMu_;
  util::Error failure_;
  util::Signal done_;
};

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

  ClientRun run(opt, tuning, readEnvironment());
  if (auto handedOver = run.prepareProfile()) return *handedOver;
  run.startServices();
  run.startBrowser();
  run.connectAndWatch();
  run.endRun(run.waitForEnding());
}

}  // namespace hxd::launcher
