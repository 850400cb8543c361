#pragma once
// The target watcher: attaches to every page and frame, prepares them, guards the main
// window's top frame, and closes `done` when the main window is gone.
#include <memory>
#include <string>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"
#include "supervise/main_window.hpp"
#include "util/signal.hpp"

namespace hxd::supervise {

// Body of the watcher thread. Returns after firing `done`.
void watchTargets(std::shared_ptr<cdp::cdp> connection, int pid, int debugPort, settings::serverConf& conf,
                  std::string docReferrer, std::string settingsAddress, mainWindow& window, util::Signal& done);

}  // namespace hxd::supervise
