// The client binary with real Chromium: a cross-site frame inside the web desktop, served
// from a second loopback address, tries to take over the browser through its DevTools
// endpoint, knowing the port, the WebSocket address and the app window's target id. It
// gets no reply on the WebSocket and cannot read, open or close targets over HTTP, under
// any name of the loopback host, nor from any kind of worker it starts, nested ones and a
// service worker that stopped and started again included; the app window and the client's
// own connection carry on.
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
  return out;
};
// Workers make requests of their own: a dedicated worker through its page, a shared and a
// service worker as targets of their own. Each reports what its own tries got.
function workerScript(port, webSocketUrl) {
  return '/worker.js?port=' + port + '&ws=' + encodeURIComponent(webSocketUrl);
}
// The client's page scripts refuse service workers to foreign frames, but only as a
// property of the page's own, which a hostile page goes round.
const register = (url, options) =>
  ServiceWorkerContainer.prototype.register.call(navigator.serviceWorker, url, options);
window.attackFromWorkers = async (port, webSocketUrl) => {
  const script = workerScript(port, webSocketUrl);
  const shared = new SharedWorker(script, {name: 'outer'});
  const [worker, sharedWorker, serviceWorker] = await Promise.all([
    answer(new Worker(script, {name: 'outer'})),
    answer(shared.port, () => shared.port.start()),
    register(script, {scope: '/'}).then(fromServiceWorker, e => 'not registered: ' + e)]);
  return {worker, sharedWorker, serviceWorker};
};
// A stopped service worker starts again for the message, and tries again as it starts.
window.askServiceWorkerAgain = async () => fromServiceWorker(await navigator.serviceWorker.getRegistration('/'));
// A worker's script is a request too, and the endpoint closes a target on a plain GET.
window.startWorkersFromTheEndpoint = async (port, appTarget) => {
  const closeApp = 'http://127.0.0.1:' + port + '/json/close/' + appTarget;
  const failed = make => new Promise(resolve => {
    try {
      const w = make();
      w.onerror = () => resolve();
      setTimeout(resolve, 3000);
    } catch (e) {
      resolve();
    }
  });
  await Promise.all([failed(() => new Worker(closeApp)), failed(() => new SharedWorker(closeApp)),
    register(closeApp).catch(() => {})]);
};
function answer(from, start) {
  return new Promise(resolve => {
    from.onmessage = m => resolve(m.data);
    if (start) start();
    setTimeout(() => resolve('no answer'), 8000);
  });
}
function fromServiceWorker(registration) {
  const worker = registration.installing || registration.waiting || registration.active;
  return answer(navigator.serviceWorker, () => worker.postMessage('report'));
}
</script><p>advertisement</p>)HTML";

// Tries the endpoint from a worker of any kind and reports to whoever started or asked it.
// The first try goes out as the script starts: a worker let run before it is guarded gets
// an answer. A dedicated worker starts one of its own and reports its findings too.
constexpr std::string_view attackerWorker = R"JS(
const params = new URLSearchParams(location.search);
const endpoint = 'http://127.0.0.1:' + params.get('port');
const tryFetch = path => fetch(endpoint + path).then(r => r.text().then(t => r.status + ' ' + t.slice(0, 200)),
  () => 'refused');
const listed = tryFetch('/json/list');
function tryWebSocket() {
  return new Promise(resolve => {
    let ws;
    try { ws = new WebSocket(params.get('ws')); } catch (e) { return resolve('refused'); }
    const timer = setTimeout(() => resolve('no answer'), 3000);
    const end = what => { clearTimeout(timer); resolve(what); };
    ws.onopen = () => ws.send(JSON.stringify({id: 1, method: 'Target.getTargets'}));
    ws.onmessage = m => { end('reply ' + String(m.data).slice(0, 200)); ws.close(); };
    ws.onerror = ws.onclose = () => end('refused');
  });
}
function fromNested() {
  return new Promise(resolve => {
    const inner = new Worker(location.href, {name: 'inner'});
    inner.onmessage = m => resolve(m.data);
    setTimeout(() => resolve('no answer'), 5000);
  });
}
const report = (async () => {
  const out = {list: await listed, version: await tryFetch('/json/version'), webSocket: await tryWebSocket()};
  // Chromium offers no Worker inside a shared or a service worker.
  if (self.name === 'outer' && typeof Worker === 'function') out.nested = await fromNested();
  return out;
})();
if ('onconnect' in self) onconnect = e => report.then(r => e.ports[0].postMessage(r));
else if ('clients' in self) onmessage = e => report.then(r => e.source.postMessage(r));
else report.then(r => postMessage(r));
)JS";

// Every leaf of what the frame reports, named by its path.
void expectAllRefused(const bj::value& got, const std::string& path) {
  if (const bj::object* o = got.if_object()) {
    for (const auto& [what, result] : *o) expectAllRefused(result, path + "/" + std::string(what));
    return;
  }
  EXPECT_EQ(got, "refused") << path;
}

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
  ASSERT_TRUE(app.appendFrame(frameSrc));
  const std::string frame = "document.querySelector('iframe').contentWindow.";
  const std::string port = std::to_string(client.debugPort());
  const bj::value got =
      app.eval(frame + "attack(" + port + ", " + jsString(*webSocketUrl) + ", " + jsString(appId) + ")");
  ASSERT_TRUE(got.is_object()) << bj::serialize(got);
  expectAllRefused(got, "frame");

  const bj::value fromWorkers = app.eval(frame + "attackFromWorkers(" + port + ", " + jsString(*webSocketUrl) + ")");
  ASSERT_TRUE(fromWorkers.is_object()) << bj::serialize(fromWorkers);
  expectAllRefused(fromWorkers, "workers");
  EXPECT_TRUE(fromWorkers.at("worker").is_object() && fromWorkers.at("worker").as_object().contains("nested"))
      << bj::serialize(fromWorkers);

  // A service worker stops when idle, and starts again under the session it had.
  ASSERT_TRUE(app.call("ServiceWorker.enable")) << "the test's own session";
  ASSERT_TRUE(app.call("ServiceWorker.stopAllWorkers"));
  expectAllRefused(app.eval(frame + "askServiceWorkerAgain()"), "service worker started again");

  app.eval(frame + "startWorkersFromTheEndpoint(" + port + ", " + jsString(appId) + ")");

  // Nothing was opened or closed, and the client still supervises over its own connection.
  EXPECT_EQ(client.pages().size(), pagesBefore);
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().out();
  EXPECT_EQ(app.eval("location.href"), bj::value(desktop.origin + "/"));
  EXPECT_TRUE(waitUntilSupervised(app, desktop));
}

}  // namespace
}  // namespace hxd
