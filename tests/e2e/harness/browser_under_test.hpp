#pragma once
// Chromium started by the test itself as the launcher starts it (its arguments, a
// profile of its own that allows third-party cookies, headless through the test
// wrapper), on a DevTools port of its own choosing; and the client's real supervision
// of it: the target watcher with every task it starts, in the test process.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cdp/connection.hpp"
#include "harness/devtools_driver.hpp"
#include "settings/server_conf.hpp"
#include "supervise/main_window.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/signal.hpp"
#include "util/stop.hpp"

namespace hxd::test {

// The Chromium wrapper the tests start, or give the client as its browser.
std::string chromiumWrapper();

class BrowserUnderTest {
 public:
  struct Options {
    std::string startUrl = "about:blank";
    std::vector<std::string> extraArgs;
    std::string profile;  // a fresh directory when empty
  };
  BrowserUnderTest();
  explicit BrowserUnderTest(Options options);
  // Kills the browser and every helper of it.
  ~BrowserUnderTest();
  BrowserUnderTest(const BrowserUnderTest&) = delete;
  BrowserUnderTest& operator=(const BrowserUnderTest&) = delete;

  int debugPort() const { return debugPort_; }
  const std::string& profile() const { return profile_; }
  ChildProcess& proc() { return *proc_; }
  // The test's own connection.
  DevtoolsDriver& driver() { return *driver_; }
  // A new connection of its own, as the client dials one.
  std::shared_ptr<cdp::cdp> dial() const;

 private:
  TempDir dir_;
  std::string profile_;
  std::unique_ptr<ChildProcess> proc_;
  int debugPort_ = 0;
  std::unique_ptr<DevtoolsDriver> driver_;
};

class PreparedPages;

// The target watcher as the client runs it, on a connection of its own to `browser`,
// until the object goes: then it is stopped and every task it started is joined. Ready
// once constructed: the watcher has taken the browser's first page as the app window
// and prepared every page there was.
class Supervision {
 public:
  struct Options {
    std::string server;  // the server address (config and guard)
    std::string docReferrer;
    std::string settingsAddress;
    int pid = 4242;  // the client's pid the marker names
  };
  Supervision(BrowserUnderTest& browser, Options options);
  ~Supervision();
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;

  const supervise::mainWindow& window() const { return window_; }
  // Fires when the watcher saw the main window go.
  const util::Signal& done() const { return done_; }

  // A new page beside the others, attached to the browser's test connection, once the
  // watcher has prepared it as it prepares every page: a page used earlier would miss
  // the scripts of its next document.
  Page open();

 private:
  // Waits until the watcher has finished preparing `pages` pages in all.
  void waitForPrepared(std::size_t pages);

  BrowserUnderTest& browser_;
  std::shared_ptr<PreparedPages> commands_;
  std::size_t prepared_ = 0;
  settings::serverConf conf_;
  supervise::mainWindow window_;
  util::Signal done_;
  util::StopSource stop_;
  std::thread watcher_;
};

}  // namespace hxd::test
