#pragma once
// The target watcher: attaches to every page and frame, prepares them, guards the main
// window's top frame, and closes `done` when the main window is gone.
#include <chrono>
#include <memory>
#include <string>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"
#include "supervise/main_window.hpp"
#include "supervise/own_pages.hpp"
#include "util/signal.hpp"
#include "util/stop.hpp"

namespace hxd::supervise {

// Waits of the watcher and its tasks, with the values the client runs with.
struct WatchTuning {
  std::chrono::milliseconds fallbackSpacing = std::chrono::seconds(5);
  std::chrono::milliseconds initialWatchLimit = std::chrono::seconds(15);
  std::chrono::milliseconds initialWatchPoll = std::chrono::milliseconds(500);
  // The periods of the watcher's tasks: each page's patch of its scripts, the cookie
  // normalisation and the cookie mirror.
  std::chrono::milliseconds patchPeriod = std::chrono::milliseconds(1200);
  std::chrono::milliseconds normalizePeriod = std::chrono::seconds(2);
  std::chrono::milliseconds mirrorPeriod = std::chrono::milliseconds(2500);
  // Off (HXD_NO_FETCH), page sessions run without request interception.
  bool interceptPages = true;
  // Test-only shutdown path: with a stoppable token the watcher also returns once stop
  // is requested, and joins every task it started before it returns.
  util::StopToken stop;
};

// Body of the watcher thread. Returns after firing `done` when the main window is gone, or
// with the error that kept it from supervising at all (automatic attachment refused). `debugPort` is the browser's
// DevTools port, which interception keeps every page from reaching, and the browser's
// refusal every shared and service worker (held at its start until then). From automatic
// attachment until it returns, paused requests are answered and the cookie bridge's
// network events handled on the connection's reader, never on this thread. Every page
// request is shown to `ownPages`, when given.
util::Status watchTargets(std::shared_ptr<cdp::cdp> connection, int pid, int debugPort, settings::serverConf& conf,
                  std::string docReferrer, std::string settingsAddress, mainWindow& window, util::Signal& done,
                  const WatchTuning& tuning = {}, OwnPages* ownPages = nullptr);

}  // namespace hxd::supervise
