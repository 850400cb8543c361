// The DevTools connection against real headless Chromium: automatic attachment in
// flattened mode, a command on the application window's session, and the loss of the
// connection when the browser dies.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cdp/connection.hpp"
#include "harness/browser_processes.hpp"
#include "harness/browser_under_test.hpp"
#include "util/json.hpp"

namespace hxd::cdp {
namespace {
using namespace std::chrono_literals;
namespace bj = boost::json;

TEST(CdpChromium, AttachesToTheAppWindowEvaluatesAndNoticesTheBrowserDying) {
  test::BrowserUnderTest browser({.startUrl = "data:text/html,<title>hxd-cdp</title>"});
  auto conn = browser.dial();

  // With flatten, each attached target's session shares this one connection and is addressed by
  // its sessionId. Nothing waits for a debugger, so the page runs without having to be resumed.
  auto attach = conn->call("Target.setAutoAttach",
                           bj::value{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
  ASSERT_TRUE(attach) << attach.error().text;

  std::string session;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Each wait lasts at most a second, so the deadline is looked at again even when no event comes.
  // Targets of another type than "page" leave the session empty and the loop goes on.
  while (session.empty() && std::chrono::steady_clock::now() < deadline) {
    auto event = conn->events().popFor(1s);
    if (!event || event->Method != "Target.attachedToTarget") continue;
    auto params = util::json::parse(event->Params);
    ASSERT_TRUE(params) << event->Params;
    auto type = util::json::at(*params, {"targetInfo", "type"});
    if (type && type->is_string() && type->get_string() == "page") {
      session = util::json::memberString(*params, "sessionId").value_or("");
    }
  }
  ASSERT_FALSE(session.empty()) << "no page target attached";

  // typeof document is "object" only where a page's document exists, so "object:42" shows that the
  // command ran in the page's session.
  auto evaluated =
      conn->call("Runtime.evaluate",
                 bj::value{{"expression", "typeof document + ':' + (6 * 7)"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(evaluated) << evaluated.error().text;
  auto result = util::json::parse(*evaluated);
  ASSERT_TRUE(result) << *evaluated;
  auto value = util::json::at(*result, {"result", "value"});
  ASSERT_TRUE(value && value->is_string()) << *evaluated;
  EXPECT_EQ(value->get_string(), "object:42");

  // -32601 is JSON-RPC's code for an unknown method. The refusal must fail this call alone: the
  // connection is still expected to be alive below.
  auto refused = conn->call("No.suchMethod", std::nullopt, session);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("cdp 错误 -32601: ")) << refused.error().text;

  // Looked at before the kill, so that Dead() firing afterwards can be put down to the browser's
  // end.
  EXPECT_FALSE(conn->Dead().fired());
  ASSERT_TRUE(test::killBrowser(browser.profile()));
  EXPECT_TRUE(conn->Dead().waitFor(20s));
  // A call made after the loss has to return an error.
  auto after = conn->call("Browser.getVersion");
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace hxd::cdp
