#pragma once
// The client binary with real Chromium and the test web desktop, for end-to-end tests: the
// desktop in a process of its own, the client started on it, and a DevTools connection of
// the test's own to the browser the client started, to drive and observe it.
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdp/connection.hpp"
#include "harness/devtools_recorder.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace hxd::test {

// The Chromium wrapper the tests give the client as its browser.
std::string chromiumWrapper();

// The text after `prefix` up to the line end; empty when `prefix` is absent.
std::string lineAfter(const std::string& text, const std::string& prefix);

// The test web desktop on ports the system picked.
struct TestDesktop {
  TestDesktop();
  // The body of a GET on the desktop origin; empty on failure.
  std::string get(const std::string& path) const;
  ChildProcess proc;
  std::string origin;
  std::string foreign;
};

struct PageTarget {
  std::string id;
  std::string url;
};

class Client {
 public:
  // Starts the client on `url` with `profile` (a fresh directory when empty); with a
  // recorder, the client reaches its browser through it.
  explicit Client(const std::string& url, const std::string& profile = {}, const DevtoolsRecorder* recorder = nullptr);
  // An interrupt makes the client stop its browser and wait for it: nothing outlives a test.
  ~Client();

  ChildProcess& proc() { return *proc_; }
  // The browser's DevTools port, which the client was told to use.
  int debugPort() const { return port_; }

  std::vector<PageTarget> pages();
  // The app window: the one page the browser opened with.
  PageTarget appWindow();
  std::string attach(const std::string& targetId);

  // Waits until the document in `session` has an address `accept` takes and has loaded;
  // its last address on failure.
  std::string waitForHref(const std::string& session, const std::function<bool(const std::string&)>& accept,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Runs `expression` in the page as a user action would, awaiting a promise result; the
  // value, or the error text as a string.
  boost::json::value eval(const std::string& session, const std::string& expression);

  // A browser-wide command on the test's own connection.
  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params = {});

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> proc_;
  std::shared_ptr<cdp::cdp> devtools_;
};

std::function<bool(const std::string&)> startsWith(const std::string& prefix);
std::function<bool(const std::string&)> is(const std::string& want);

// The page can finish loading before the client has prepared its window. Interception is
// switched on last, after page events and the frame tree: once a request leaving the
// server has its Referer rewritten, the window is fully supervised.
bool waitUntilSupervised(Client& client, const std::string& session, const TestDesktop& desktop);

}  // namespace hxd::test
