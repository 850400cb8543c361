#pragma once
// The test's own DevTools connection to a browser under test, beside whatever supervises
// it: lists and attaches to targets, and drives a page as a user would (scripts run as a
// user action, mouse and keys), to see what the page shows.
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/connection.hpp"

namespace hxd::test {

struct PageTarget {
  std::string id;
  std::string url;
};

class Page;

class DevtoolsDriver {
 public:
  // Connects to the browser listening on `debugPort`; throws std::runtime_error when it
  // does not answer within `limit`.
  explicit DevtoolsDriver(int debugPort, std::chrono::milliseconds limit = std::chrono::seconds(30));

  std::shared_ptr<cdp::cdp> connection() const { return connection_; }

  // A command on this connection: browser-wide, or on `session`.
  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params = {},
                                 std::string_view session = {});

  std::vector<PageTarget> pages();
  // The app window: the first page with a document of its own (not about:blank), once
  // there is one; throws after 20 s.
  PageTarget appWindow();
  // A session of this connection on the target, in flattened mode.
  Page attach(const std::string& targetId);
  // A new page target (about:blank) beside the others, attached.
  Page open();

 private:
  std::shared_ptr<cdp::cdp> connection_;

  friend class Page;
  // The last dialog message of each watched session.
  struct DialogMessages {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> bySession;
  };
  std::shared_ptr<DialogMessages> dialogs_ = std::make_shared<DialogMessages>();
};

// One page or frame target as this connection sees it.
class Page {
 public:
  Page(DevtoolsDriver& driver, std::string targetId, std::string session)
      : driver_(&driver), targetId_(std::move(targetId)), session_(std::move(session)) {}

  const std::string& session() const { return session_; }
  const std::string& targetId() const { return targetId_; }
  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params = {});

  // Whether scripts run as a user action (the default): with it, a page may open
  // windows, which stay paused until the client's watcher lets them run.
  void setUserGesture(bool on) { userGesture_ = on; }

  // The value of `expression`, promises awaited; an exception the script throws is the
  // error, with its description.
  util::Result<boost::json::value> evaluate(const std::string& expression);
  // The value, or the error text as a string value: for comparisons that show both.
  boost::json::value eval(const std::string& expression);
  // The value as JSON text, or "error: <text>".
  std::string json(const std::string& expression);
  // A string value as it is; anything else as JSON text.
  std::string text(const std::string& expression);

  // True once `expression` is true; false after `limit`.
  bool waitTrue(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the loaded document has an address `accept` takes and gives it; on
  // failure "(timed out) " and its last address.
  std::string waitForHref(const std::function<bool(const std::string&)>& accept,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Appends an iframe on `url` to the document's body, as a page embedding an
  // advertisement does; true once it has loaded.
  bool appendFrame(const std::string& url);

  // Keeps, from now on, the message of every JavaScript dialog the page opens, for
  // `answerDialog`.
  void watchDialogs();
  // Answers the dialog the page shows as the user would, once it shows, and gives its
  // message (empty unless watched since before it opened); nullopt when none shows
  // within `limit`.
  std::optional<std::string> answerDialog(bool accept, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Loads `url` in the top frame and waits until it and every frame in it have loaded.
  bool load(const std::string& url, const std::string& referrer = {});

  // A left click at (x, y) in the viewport, or at the middle of the element `selector`
  // names, as the mouse makes it.
  void click(double x, double y);
  void click(const std::string& selector);
  void key(std::string_view type, std::string_view key, std::string_view code, int keyCode, int modifiers = 0);
  void type(const std::string& text);
  // Keeps a PNG of the page as a build artifact (artifacts/<name> beside the client
  // binary), for people to look at.
  void screenshot(const std::string& name);

  // True when every frame of the document, at any depth, has finished loading a real page.
  static constexpr std::string_view allLoaded = R"((function loaded(w) {
      if (w.document.readyState !== "complete") return false;
      var frames = w.document.querySelectorAll("iframe");
      for (var i = 0; i < frames.length; i++) {
        var f = frames[i].contentWindow;
        if (!f || f.location.href === "about:blank" || !loaded(f)) return false;
      }
      return true;
    })(window))";

 private:
  DevtoolsDriver* driver_;
  std::string targetId_;
  std::string session_;
  bool userGesture_ = true;
};

std::function<bool(const std::string&)> startsWith(const std::string& prefix);
std::function<bool(const std::string&)> is(const std::string& want);

// `text` as a JavaScript (JSON) string literal.
std::string jsString(const std::string& text);

}  // namespace hxd::test
