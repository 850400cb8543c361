#include "orphan/devtools_close.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <optional>

#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::orphan {
namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bj = boost::json;
using clock = std::chrono::steady_clock;

// A browser-wide DevTools session that waits for each step in turn, every step bounded
// by one deadline.
class Session {
 public:
  Session(int port, clock::time_point deadline) : port_(port), deadline_(deadline) {}

  util::Status open(std::string_view target) {
    auto& socket = ws_.next_layer();
    const net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port_));
    if (auto ec = step([&](auto done) { socket.async_connect(endpoint, done); })) return failed("connect", ec);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    if (auto ec = step([&](auto done) { ws_.async_handshake(host, std::string(target), done); })) {
      return failed("handshake", ec);
    }
    return {};
  }

  // Sends one command and waits for its reply's "result".
  util::Result<bj::value> call(std::string_view method) {
    const long long id = send(method);
    if (id == 0) return util::fail(lastError_);
    for (;;) {
      beast::flat_buffer buffer;
      if (auto ec = step([&](auto done) { ws_.async_read(buffer, done); })) return failed(method, ec);
      auto message = util::json::parse(beast::buffers_to_string(buffer.data()));
      if (!message || util::json::memberInt(*message, "id") != id) continue;
      if (const bj::value* result = util::json::member(*message, "result")) return *result;
      return util::fail(util::format("%s: 浏览器拒绝了请求", method));
    }
  }

  // Sends one command without waiting for more than its delivery.
  util::Status tell(std::string_view method) {
    if (send(method) == 0) return util::fail(lastError_);
    // Read until its reply or the browser's end of the connection, whichever comes first,
    // so that the command is not cut off by our closing.
    beast::flat_buffer buffer;
    (void)step([&](auto done) { ws_.async_read(buffer, done); });
    return {};
  }

 private:
  // Runs one asynchronous step to its end or to the deadline; a step still running then
  // is cancelled by closing the socket.
  template <typename Start>
  beast::error_code step(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run_until(deadline_);
    if (result) return *result;
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
    ioc_.restart();
    ioc_.run();
    return net::error::timed_out;
  }

  long long send(std::string_view method) {
    const long long id = ++lastId_;
    const std::string text = util::json::write(bj::object{{"id", id}, {"method", method}});
    if (auto ec = step([&](auto done) { ws_.async_write(net::buffer(text), done); })) {
      lastError_ = failed(method, ec).error();
      return 0;
    }
    return id;
  }

  std::unexpected<util::Error> failed(std::string_view what, beast::error_code ec) const {
    // The system's own words for a time-out differ from one system to the next.
    const std::string why = ec == net::error::timed_out ? "超时" : ec.message();
    return util::fail(util::Error(util::format("DevTools 127.0.0.1:%d %s: %s", port_, what, why), ec));
  }

  const int port_;
  const clock::time_point deadline_;
  net::io_context ioc_;
  websocket::stream<net::ip::tcp::socket> ws_{ioc_};
  long long lastId_ = 0;
  util::Error lastError_;
};

// Whether the browser's own list of its processes names `pid` as the browser.
bool runsAsBrowser(const bj::value& processInfo, int pid) {
  const bj::value* list = util::json::member(processInfo, "processInfo");
  if (!list || !list->is_array()) return false;
  for (const auto& process : list->get_array()) {
    if (util::json::memberString(process, "type") == "browser" && util::json::memberInt(process, "id") == pid) {
      return true;
    }
  }
  return false;
}

}  // namespace

util::Status closeBrowser(int port, std::string_view target, int pid, clock::time_point deadline) {
  Session session(port, deadline);
  HXD_TRY(session.open(target));
  if (pid != 0) {
    HXD_TRY_ASSIGN(const auto processes, session.call("SystemInfo.getProcessInfo"));
    if (!runsAsBrowser(processes, pid)) {
      return util::fail(util::format("调试端口 %d 上的浏览器不是进程 %d", port, pid));
    }
  }
  return session.tell("Browser.close");
}

}  // namespace hxd::orphan
