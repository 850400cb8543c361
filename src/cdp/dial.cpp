/*
 * Takes a stream from host name to open WebSocket through a chain of asynchronous steps: resolve,
 * connect, handshake. Each completion handler starts the next step, and the first error ends the
 * chain, so `done` is called once. One deadline, fixed at construction, sets the time left for
 * connect and handshake. The pending handler holds a shared pointer to the dial, its only owner
 * between steps.
 */
#include "cdp/dial.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

#include "util/format.hpp"

namespace hxd::cdp {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using clock = std::chrono::steady_clock;

// One dial, held by its own pending step.
class Dial : public std::enable_shared_from_this<Dial> {
 public:
  Dial(WsStream& ws, const WsAddress& address, std::chrono::milliseconds limit, std::function<void(util::Status)> done)
      : ws_(ws),
        resolver_(ws.get_executor()),
        address_(address),
        deadline_(clock::now() + limit),
        done_(std::move(done)) {}

  void start() {
    resolver_.async_resolve(address_.host, address_.port,
                            beast::bind_front_handler(&Dial::onResolve, shared_from_this()));
  }

 private:
  // A deadline already past gives a negative difference; the floor of 1 ms turns it into a timeout
  // that expires almost at once.
  std::chrono::milliseconds remaining() const {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now()));
  }

  void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return failed(ec);
    beast::get_lowest_layer(ws_).expires_after(remaining());
    beast::get_lowest_layer(ws_).async_connect(results,
                                               beast::bind_front_handler(&Dial::onConnect, shared_from_this()));
  }

  void onConnect(beast::error_code ec, const tcp::endpoint&) {
    if (ec) return failed(ec);
    // The connect timer would otherwise run on into the WebSocket phase, which has its own
    // timeouts, set below.
    beast::get_lowest_layer(ws_).expires_never();
    // Every frame is a command someone waits for, or the answer a held request waits
    // for: none may sit in the kernel waiting for the acknowledgement of the one before.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    // With a limit of 45 s and 2 s already spent, the handshake gets 43 s.
    timeouts.handshake_timeout = remaining();
    // A connection without traffic stays open, however long it is quiet.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.async_handshake(response_, address_.hostHeader, address_.target,
                        beast::bind_front_handler(&Dial::onHandshake, shared_from_this()));
  }

  void onHandshake(beast::error_code ec) {
    // Here response_ holds the endpoint's HTTP reply, so its status can join the message.
    if (ec == websocket::error::upgrade_declined) {
      return done_(util::fail(util::Error(
          util::format("%s (HTTP %d %s)", ec.message(), response_.result_int(), std::string(response_.reason())), ec)));
    }
    if (ec) return failed(ec);
    done_({});
  }

  void failed(beast::error_code ec) { done_(util::fail(util::Error(ec.message(), ec))); }

  WsStream& ws_;
  tcp::resolver resolver_;
  // A copy, since later steps read it after asyncDial has returned.
  const WsAddress address_;
  const clock::time_point deadline_;
  websocket::response_type response_;
  std::function<void(util::Status)> done_;
};

}  // namespace

void asyncDial(WsStream& ws, const WsAddress& address, std::chrono::milliseconds limit,
               std::function<void(util::Status)> done) {
  std::make_shared<Dial>(ws, address, limit, std::move(done))->start();
}

}  // namespace hxd::cdp
