/*
 * Starts Chromium on a profile prepared beforehand, learns its DevTools port through that profile,
 * and can run the client's target watcher against it in a thread of the test process. The watcher
 * talks through a wrapper that ticks a counter when the command ending a page's preparation is
 * answered. Supervision compares this counter with the total it expects before it hands a page to
 * the test. It refers to the browser object, which has to outlive it.
 */
#include "harness/browser_under_test.hpp"

#include <stdexcept>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "browser/profile_preferences.hpp"
#include "harness/browser_processes.hpp"
#include "supervise/watcher.hpp"
#include "support/event_counter.hpp"

namespace hxd::test {
using namespace std::chrono_literals;

std::string chromiumWrapper() { return HXD_TEST_SUPPORT_DIR "/chromium-wrapper.sh"; }

BrowserUnderTest::BrowserUnderTest() : BrowserUnderTest(Options{}) {}

BrowserUnderTest::BrowserUnderTest(Options options)
    : profile_(options.profile.empty() ? dir_ / "profile" : options.profile) {
  // As the client prepares its profile: this Chromium otherwise blocks every
  // third-party cookie. Port 0: the browser picks one and names it in the profile.
  if (auto prefs = browser::preparePreferences(profile_, 0); !prefs) throw std::runtime_error(prefs.error().text);
  auto args = browser::chromeArgs(options.startUrl, profile_, 0);
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  proc_ = std::make_unique<ChildProcess>(chromiumWrapper(), args);
  // The destructor does not run when a constructor throws, so a browser that is already up has to
  // be killed here.
  try {
    debugPort_ = waitForDevtoolsPort(profile_, 30s);
    driver_ = std::make_unique<DevtoolsDriver>(debugPort_);
  } catch (const std::exception& e) {
    killBrowser(profile_);
    throw std::runtime_error(e.what() + ("\n" + proc_->err()));
  }
}

// The driver goes before the browser it is connected to. killBrowser finds processes by profile,
// not through proc_, so the child is waited for separately.
BrowserUnderTest::~BrowserUnderTest() {
  driver_.reset();
  killBrowser(profile_);
  proc_->waitFor(10s);
}

std::shared_ptr<cdp::cdp> BrowserUnderTest::dial() const {
  auto address = browser::waitDevtools(debugPort_, 10s);
  if (!address) throw std::runtime_error(address.error().text);
  auto dialed = cdp::dialCDP(*address);
  if (!dialed) throw std::runtime_error(dialed.error().text);
  return *dialed;
}

// The watcher's connection, passing everything through and counting the pages whose
// preparation the watcher has finished.
class PreparedPages : public hxd::cdp::cdp {
 public:
  explicit PreparedPages(std::shared_ptr<hxd::cdp::cdp> inner) : inner_(std::move(inner)) {}

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override {
    auto reply = inner_->call(method, std::move(params), sessionId);
    // An error reply counts too: the tick means answered, not succeeded.
    if (method == preparedLast) prepared_.tick();
    return reply;
  }
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            hxd::cdp::ReplyHandler onReply) override {
    if (method == preparedLast) {
      // The caller's handler may be empty, and it runs before the tick, so whoever waits on the
      // counter finds its work done. The lambda holds `this`, so this object has to live until the
      // reply.
      onReply = [this, then = std::move(onReply)](util::Result<std::string> reply) {
        if (then) then(std::move(reply));
        prepared_.tick();
      };
    }
    inner_->send(method, std::move(params), sessionId, std::move(onReply));
  }
  util::Signal& Dead() override { return inner_->Dead(); }
  util::BoundedQueue<hxd::cdp::cdpEvent>& events() override { return inner_->events(); }
  void handleOnReader(std::string method, hxd::cdp::EventHandler handler) override {
    inner_->handleOnReader(std::move(method), std::move(handler));
  }

  // The pages the watcher has prepared: the last command of a page's preparation lets a
  // page that waits for a debugger run, once the browser has answered it.
  const EventCounter& prepared() const { return prepared_; }

 private:
  static constexpr std::string_view preparedLast = "Runtime.runIfWaitingForDebugger";
  std::shared_ptr<hxd::cdp::cdp> inner_;
  EventCounter prepared_;
};

Supervision::Supervision(BrowserUnderTest& browser, Options options)
    : browser_(browser), commands_(std::make_shared<PreparedPages>(browser.dial())), conf_("", {}, options.server) {
  const std::size_t pages = browser.driver().pages().size();
  supervise::WatchTuning tuning;
  tuning.stop = stop_.token();
  // The lambda copies options and tuning, which end with the constructor; the members it reaches
  // through `this` last until the join.
  watcher_ = std::thread([this, port = browser.debugPort(), options, tuning] {
    supervise::watchTargets(commands_, options.pid, port, conf_, options.docReferrer, options.settingsAddress, window_,
                            done_, tuning);
  });
  try {
    waitForPrepared(pages);
  } catch (...) {
    // Destroying a thread that was not joined would terminate the process, and the destructor will
    // not run after this throw.
    stop_.requestStop();
    watcher_.join();
    throw;
  }
}

Supervision::~Supervision() {
  stop_.requestStop();
  watcher_.join();
}

Page Supervision::open() {
  Page page = browser_.driver().open();
  // The counter is a running total: after a start with one page, the first open() waits for 2 and
  // the next for 3.
  waitForPrepared(prepared_ + 1);
  return page;
}

void Supervision::waitForPrepared(std::size_t pages) {
  // The count alone is not enough: the watcher must also have set its main window.
  if (!commands_->prepared().waitFor(pages, std::chrono::seconds(20)) || window_.targetId().empty()) {
    throw std::runtime_error("the watcher did not prepare the browser's pages");
  }
  prepared_ = pages;
}

}  // namespace hxd::test
