/*
 * Chooses a loopback port for the browser's DevTools endpoint, then polls that port until an
 * address for the WebSocket connection appears. The choice tries the fixed list
 * browserRefusedPorts first and falls back to a port picked by the kernel. waitDevtools then
 * repeats versionAddress until it answers or time runs out, and returns only an address that
 * namesDebugPort accepts. Nothing is kept between calls.
 */
#include "browser/devtools_endpoint.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <thread>

#include "platform/system.hpp"
#include "util/format.hpp"
#include "util/json.hpp"
#include "util/loopback_http.hpp"
#include "util/url_parts.hpp"

namespace hxd::browser {
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Binding to port 0 makes the kernel choose. The acceptor closes on return, so the port is free
// again but not reserved.
util::Result<int> freePort() {
  try {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return static_cast<int>(acceptor.local_endpoint().port());
  } catch (const boost::system::system_error& e) {
    return util::fail(util::Error("listen tcp 127.0.0.1:0: " + e.code().message(), e.code()));
  }
}

// An error from `next` is returned at once; only the avoided port leads to another try. With avoid
// = 5000 and answers 5000, 5001 the second try returns 5001.
util::Result<int> freePortOtherThan(int avoid, const std::function<util::Result<int>()>& next) {
  constexpr int tries = 8;
  for (int i = 0; i < tries; ++i) {
    auto port = next();
    if (!port || *port != avoid) return port;
  }
  return util::fail(util::format("找不到端口 %d 以外的空闲端口", avoid));
}

bool isBrowserRefusedPort(int port) {
  return std::ranges::find(browserRefusedPorts, port) != browserRefusedPorts.end();
}

// Visits the whole list once, starting at `start` and wrapping round: with five entries and start
// = 7 the order is 2, 3, 4, 0, 1. `fallback` runs only when none is bindable.
util::Result<int> pickDebugPort(std::size_t start, const std::function<bool(int)>& bindable,
                                const std::function<util::Result<int>()>& fallback) {
  for (std::size_t i = 0; i < browserRefusedPorts.size(); ++i) {
    const int port = browserRefusedPorts[(start + i) % browserRefusedPorts.size()];
    if (bindable(port)) return port;
  }
  return fallback();
}

namespace {

// Without address reuse: on Windows it would let the bind succeed over another
// program's listener.
bool listenableAlone(int port) {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  // Each step runs only if the one before succeeded, so `ec` keeps the first failure. The acceptor
  // closes on return and releases the port.
  if (!ec) acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  return !ec;
}

}  // namespace

// Starting at the process id spreads clients running side by side over the list. `avoid` is kept
// out on both paths, the list and the fallback.
util::Result<int> freeDebugPort(int avoid) {
  return pickDebugPort(
      static_cast<std::size_t>(platform::currentPid()),
      [avoid](int port) { return port != avoid && listenableAlone(port); },
      [avoid] { return freePortOtherThan(avoid); });
}

// Makes one request, with `limit` turned into a fixed deadline. A missing or empty address is an
// error, and a type error in the field is reported in place of the general text.
util::Result<std::string> versionAddress(int port, std::chrono::milliseconds limit) {
  HXD_TRY_ASSIGN(const auto res, util::loopbackGet(static_cast<unsigned short>(port), "/json/version",
                                                   std::chrono::steady_clock::now() + limit));
  HXD_TRY_ASSIGN(const auto doc, util::json::parseFirst(res.body()));
  std::string typeError;
  auto url = util::json::memberString(doc, "webSocketDebuggerUrl", &typeError);
  if (!url || url->empty()) {
    return util::fail(typeError.empty() ? "/json/version 未给出 webSocketDebuggerUrl" : typeError);
  }
  return *url;
}

// Scheme, port and host must all match: for port 9222, ws on localhost with 9222 passes, while wss
// or port 9223 does not.
bool namesDebugPort(std::string_view address, int port) {
  auto u = util::readUrl(address);
  if (!u || u->scheme != "ws" || u->port != port) return false;
  return u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]";
}

// The deadline is checked only before each attempt, so the wait can overrun by about one request
// and one pause. A foreign address ends it at once without a retry.
util::Result<std::string> waitDevtools(int port, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds requestLimit, std::chrono::milliseconds spacing) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  util::Error last("/json/version 未给出 webSocketDebuggerUrl");
  while (clock::now() < deadline) {
    auto url = versionAddress(port, requestLimit);
    if (url) {
      // Whatever answers on the port names the address we dial; a program that took the
      // port first must not send the client elsewhere.
      if (!namesDebugPort(*url, port)) {
        return util::fail(util::format("调试端口给出的 WebSocket 地址不在本机调试端口 %d 上: %s", port, *url));
      }
      return *url;
    }
    // Kept so that the timeout message can name the latest cause; with a limit of zero the initial
    // text is used.
    last = url.error();
    std::this_thread::sleep_for(spacing);
  }
  return util::fail(util::wrap("超时（%v）: %w", last, limit));
}

}  // namespace hxd::browser
