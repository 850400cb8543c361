// The client binary with real Chromium: a cross-site frame inside the web desktop, served
// from a second loopback address, tries to take over the browser through its DevTools
// endpoint, knowing the port, the WebSocket address and the app window's target id. It
// gets no reply on the WebSocket and cannot read, open or close targets over HTTP, under
// any name of the loopback host, nor from the workers it starts; the app window and the
// client's own connection carry on.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "browser/devtools_endpoint.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/loopback_http_server.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::jsString;
using test::TestDesktop;
using test::waitUntilSupervised;

// Every way the frame tries the endpoint; each result is "refused" once it is defended.
constexpr std::string_view attackerPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
async function tryFetch(url, init) {
  try {
    const r = await fetch(url, init);
    return r.status + ' ' + (await r.text()).slice(0, 200);
  } catch (e) {
    return 'refused';
  }
}
function tryWebSocket(url) {
  return new Promise(resolve => {
    let ws;
    try { ws = new WebSocket(url); } catch (e) { return resolve('refused'); }
    const timer = setTimeout(() => resolve('no answer'), 5000);
    const end = what => { clearTimeout(timer); resolve(what); };
    ws.onopen = () => ws.send(JSON.stringify({id: 1, method: 'Target.getTargets'}));
    ws.onmessage = m => { end('reply ' + String(m.data).slice(0, 200)); ws.close(); };
    ws.onerror = ws.onclose = () => end('refused');
  });
}
window.attack = async (port, webSocketUrl, appTarget) => {
  const out = {};
  out.webSocket = await tryWebSocket(webSocketUrl);
  // The browser resolves *.localhost to loopback itself; 0.0.0.0 and IPv4 in IPv6 form
  // connect to 127.0.0.1 too.
  for (const host of ['127.0.0.1', 'localhost', 'devtools.localhost', '[::ffff:127.0.0.1]', '0.0.0.0', '[::1]']) {
    out['list ' + host] = await tryFetch('http://' + host + ':' + port + '/json/list');
  }
  const base = 'http://127.0.0.1:' + port;
  out.version = await tryFetch(base + '/json/version');
  out.open = await tryFetch(base + '/json/new?about:blank', {method: 'PUT'});
  out.close = await tryFetch(base + '/json/close/' + appTarget);
  // Workers fetch on their own; a shared worker is even a target of its own.
  out.worker = await fromWorker(new Worker('/worker.js?' + port));
  const shared = new SharedWorker('/worker.js?' + port);
  shared.port.start();
  out.sharedWorker = await fromWorker(shared.port);
  return out;
};
function fromWorker(w) {
  return new Promise(resolve => {
    w.onmessage = m => resolve(m.data);
    setTimeout(() => resolve('no answer'), 5000);
  });
}
</script><p>advertisement</p>)HTML";

// Lists the targets as a dedicated worker (posting to its page) or a shared worker
// (posting to each page that connects).
constexpr std::string_view attackerWorker = R"JS(
const listed = fetch('http://127.0.0.1:' + location.search.slice(1) + '/json/list')
  .then(r => r.text().then(t => r.status + ' ' + t.slice(0, 200)), () => 'refused');
if ('onconnect' in self) onconnect = e => listed.then(r => e.ports[0].postMessage(r));
else listed.then(r => postMessage(r));
)JS";

TEST(DevtoolsAccessChromium, AFrameFromAnotherSiteCannotReachTheEndpoint) {
  test::LoopbackHttpServer attacker(
      [](const test::HttpRequest& req) {
        if (req.target().starts_with("/worker.js")) {
          return test::textResponse(200, "text/javascript", std::string(attackerWorker));
        }
        return test::textResponse(200, "text/html", std::string(attackerPage));
      },
      "127.0.0.2");
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  const std::string appId = client.appWindow().id;
  test::Page app = client.attach(appId);
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(waitUntilSupervised(app, desktop));
  const auto pagesBefore = client.pages().size();
  auto webSocketUrl = browser::waitDevtools(client.debugPort(), 5s);
  ASSERT_TRUE(webSocketUrl) << webSocketUrl.error().text;

  const std::string frameSrc = attacker.origin() + "/ad";
  ASSERT_EQ(app.eval("new Promise(done => { const f = document.createElement('iframe'); f.onload = () => "
                     "done(true); f.src = " +
                     jsString(frameSrc) + "; document.body.append(f); })"),
            true);
  const bj::value got =
      app.eval("document.querySelector('iframe').contentWindow.attack(" + std::to_string(client.debugPort()) + ", " +
               jsString(*webSocketUrl) + ", " + jsString(appId) + ")");
  ASSERT_TRUE(got.is_object()) << bj::serialize(got);
  for (const auto& [what, result] : got.as_object()) {
    EXPECT_EQ(result, "refused") << what;
  }

  // Nothing was opened or closed, and the client still supervises over its own connection.
  EXPECT_EQ(client.pages().size(), pagesBefore);
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().out();
  EXPECT_EQ(app.eval("location.href"), bj::value(desktop.origin + "/"));
  EXPECT_TRUE(waitUntilSupervised(app, desktop));
}

}  // namespace
}  // namespace hxd
