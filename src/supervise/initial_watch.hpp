#pragma once
// The start-up check of the main window: its first page load may have ended (on an
// error page, say) before the watcher attached, so no navigation event will tell.
#include <chrono>
#include <memory>
#include <string>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"
#include "util/stop.hpp"

namespace hxd::supervise {

struct InitialWatchTiming {
  std::chrono::milliseconds limit = std::chrono::seconds(15);
  std::chrono::milliseconds poll = std::chrono::milliseconds(500);
  util::StopToken stop;  // test-only shutdown path
};

enum class InitialOutcome {
  commandFailed,   // the page could not be asked; nothing done
  sentToSettings,  // the browser's error page: the window went to the settings page
  onSettings,      // already on the settings page
  onServer,        // already on the server
  timedOut,        // never left other pages (about:blank, say) within the limit
  stopped,
};

// Asks the window at `sessionId` for its address until it shows the server, the settings
// page at `settingsAddress` or the browser's error page, or until the limit passes.
InitialOutcome initialWatch(std::shared_ptr<cdp::cdp> connection, std::string sessionId, settings::serverConf& conf,
                            std::string settingsAddress, const InitialWatchTiming& timing = {});

}  // namespace hxd::supervise
