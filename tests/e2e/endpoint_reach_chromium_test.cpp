// The client binary with real Chromium, against pages that try the DevTools endpoint
// where the first round of defences did not look: the start page from its first
// instruction, before the client has attached to anything; requests the browser makes
// itself on a page's behalf; and a cross-site frame that the browser runs as a target of
// its own. Each aims at /json/close/<app window>, which closes the window on a plain GET.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "browser/devtools_endpoint.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/loopback_http_server.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::ClientOptions;
using test::is;
using test::jsString;
using test::TestDesktop;

// Results of a fetch, "refused" once it is defended.
constexpr std::string_view tryFetchSource = R"JS(
async function tryFetch(url, init) {
  try {
    const r = await fetch(url, init);
    return r.status + ' ' + (await r.text()).slice(0, 100);
  } catch (e) {
    return 'refused';
  }
}
)JS";

// The start page knows no port at its first instruction: it tries every port the client
// might choose, and the one the client's marker names as soon as it appears, for as long
// as the test lets it.
std::string startPage(std::span<const int> guesses) {
  std::string ports;
  for (int p : guesses) ports += (ports.empty() ? "" : ",") + std::to_string(p);
  return R"(<!doctype html><meta charset="utf-8"><script>)" + std::string(tryFetchSource) + R"(
window.results = {};
const tryPort = async port => {
  const base = 'http://127.0.0.1:' + port;
  window.results['list ' + port] = await tryFetch(base + '/json/list');
  window.results['open ' + port] = await tryFetch(base + '/json/new?about:blank', {method: 'PUT'});
};
const guessed = Promise.all([)" + ports + R"(].map(tryPort));
window.finished = (async () => {
  await guessed;
  for (let i = 0; i < 100; i++) {
    const marker = window.__HALVIX_DESKTOP__;
    if (marker && marker.port) await tryPort(marker.port);
    await new Promise(r => setTimeout(r, 20));
  }
  return true;
})();
</script><p>start</p>)";
}

TEST(EndpointReachChromium, TheStartPageCannotReachTheEndpointFromItsFirstInstruction) {
  test::LoopbackHttpServer start(
      [](const test::HttpRequest&) {
        return test::textResponse(200, "text/html", startPage(browser::browserRefusedPorts));
      },
      "127.0.0.2");
  Client client(start.origin() + "/");
  EXPECT_TRUE(browser::isBrowserRefusedPort(client.debugPort())) << client.debugPort();
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue("window.finished !== undefined", 20s));
  ASSERT_EQ(app.eval("window.finished"), true);
  const bj::value results = app.eval("window.results");
  ASSERT_TRUE(results.is_object()) << bj::serialize(results);
  ASSERT_TRUE(results.as_object().contains("list " + std::to_string(client.debugPort()))) << bj::serialize(results);
  for (const auto& [what, got] : results.as_object()) EXPECT_EQ(got, "refused") << what;
  EXPECT_EQ(client.pages().size(), 1u) << "no tab was opened";
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().out();
}

// What makes the browser itself fetch an address the page names: a speculation-rules
// prefetch, an identity provider's configuration, a payment method's manifest.
constexpr std::string_view browserMadeRequests = R"JS(
window.askTheBrowser = (closeApp) => {
  const rules = document.createElement('script');
  rules.type = 'speculationrules';
  rules.textContent = JSON.stringify({prefetch: [{source: 'list', urls: [closeApp + '?prefetch']}]});
  document.head.append(rules);
  try {
    navigator.credentials.get({identity: {providers: [{configURL: closeApp + '?identity', clientId: 'x'}]}})
      .catch(() => {});
  } catch (e) {}
  const details = {total: {label: 'x', amount: {currency: 'USD', value: '1'}}};
  try { new PaymentRequest([{supportedMethods: closeApp + '?pay'}], details).canMakePayment().catch(() => {}); }
  catch (e) {}
  try { new PaymentRequest([{supportedMethods: closeApp + '?show'}], details).show().catch(() => {}); }
  catch (e) {}
  return true;
};
)JS";

TEST(EndpointReachChromium, RequestsTheBrowserMakesForAPageCannotCloseTheWindow) {
  // The same page shows that the browser does make each request: to a server of the test's
  // own, on a port the browser does not refuse, every one of them arrives.
  std::mutex mu;
  std::set<std::string> seenByWitness;
  test::LoopbackHttpServer witness([&](const test::HttpRequest& req) {
    std::lock_guard lock(mu);
    std::string target(req.target());
    seenByWitness.insert(target.substr(target.find('?') + 1));
    return test::textResponse(404, "text/plain", "");
  });
  test::LoopbackHttpServer attacker(
      [](const test::HttpRequest&) {
        return test::textResponse(200, "text/html",
                                  "<!doctype html><script>" + std::string(browserMadeRequests) +
                                      "const asked = new URLSearchParams(location.search);"
                                      "if (asked.has('witness')) askTheBrowser(asked.get('witness'));"
                                      "if (asked.has('endpoint')) askTheBrowser(asked.get('endpoint'));"
                                      "</script><p>ad</p>");
      },
      "127.0.0.2");
  Client client(attacker.origin() + "/");
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(attacker.origin() + "/")), attacker.origin() + "/");
  const auto pagesBefore = client.pages().size();

  // As the page loads, as an attacker's would (a payment method asked for from a script
  // the test runs is never fetched).
  const std::string closeApp = "/json/close/" + app.targetId();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(client.debugPort());
  ASSERT_TRUE(app.load(attacker.origin() + "/?witness=" + witness.origin() + closeApp +
                       "&endpoint=" + endpoint + closeApp));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      if (seenByWitness.contains("prefetch") && seenByWitness.contains("identity") && seenByWitness.contains("pay"))
        break;
    }
    std::this_thread::sleep_for(100ms);
  }
  {
    std::lock_guard lock(mu);
    std::string seen;
    for (const auto& what : seenByWitness) seen += what + " ";
    for (const char* kind : {"prefetch", "identity", "pay"}) {
      EXPECT_TRUE(seenByWitness.contains(kind)) << kind << " was not asked for; the browser asked for: " << seen;
    }
  }
  // The requests to the endpoint went out at the same moment; give them as long again.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(client.pages().size(), pagesBefore);
  EXPECT_EQ(client.appWindow().id, app.targetId());
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().out();
}

// A browser that isolates sites whatever the client asks runs a cross-site frame as a
// target of its own. On a debug port the browser does not refuse, only the client's
// interception of that frame keeps it off the endpoint.
TEST(EndpointReachChromium, AFrameInAProcessOfItsOwnIsInterceptedLikeAPage) {
  test::LoopbackHttpServer attacker(
      [](const test::HttpRequest&) {
        return test::textResponse(200, "text/html",
                                  "<!doctype html><script>" + std::string(tryFetchSource) + "</script><p>ad</p>");
      },
      "127.0.0.2");
  auto port = browser::freePort();
  ASSERT_TRUE(port) << port.error().text;
  ASSERT_FALSE(browser::isBrowserRefusedPort(*port));
  TestDesktop desktop;
  Client client(ClientOptions{.url = desktop.origin + "/",
                              .extraArgs = {"-port", std::to_string(*port)},
                              .env = {"HXD_TEST_BROWSER_ARGS=--site-per-process"}});
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(test::waitUntilSupervised(app, desktop));
  ASSERT_TRUE(app.appendFrame(attacker.origin() + "/ad"));

  std::string frameTarget;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (frameTarget.empty() && std::chrono::steady_clock::now() < deadline) {
    auto listed = client.call("Target.getTargets");
    ASSERT_TRUE(listed) << listed.error().text;
    const bj::value targets = bj::parse(*listed);
    for (const auto& info : targets.at("targetInfos").as_array()) {
      if (info.at("type") == "iframe" && info.at("url").as_string().starts_with(attacker.origin())) {
        frameTarget = info.at("targetId").as_string();
      }
    }
    if (frameTarget.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(frameTarget.empty()) << "the browser did not isolate the frame";
  test::Page frame = client.attach(frameTarget);
  EXPECT_TRUE(frame.waitTrue("window.__HALVIX_DESKTOP__ !== undefined", 10s)) << "the frame got the marker";
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(*port);
  EXPECT_EQ(frame.eval("tryFetch(" + jsString(endpoint + "/json/list") + ")"), "refused");
  EXPECT_EQ(frame.eval("tryFetch(" + jsString(endpoint + "/json/close/" + app.targetId()) + ")"), "refused");
  EXPECT_EQ(client.appWindow().id, app.targetId());
}

}  // namespace
}  // namespace hxd
