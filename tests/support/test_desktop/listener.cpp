/*
 * Accepts connections on one detached thread and answers each on another with blocking calls, so
 * the io_context is never run. Nothing here stops the accept loop; it lasts until the process
 * ends.
 */
#include "listener.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <thread>

namespace hxd::testdesk {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

Listener::Listener(unsigned short port)
    : ioc_(std::make_shared<net::io_context>()),
      acceptor_(std::make_shared<tcp::acceptor>(*ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), port))) {}

unsigned short Listener::port() const { return acceptor_->local_endpoint().port(); }

namespace {
void session(tcp::socket socket, const Handler& handler) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    Request req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    Response res = handler(req);
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, so it has to come after the handler has filled the body
    // in.
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}
}  // namespace

void Listener::serve(Handler handler) {
  // The copied shared_ptrs let the loop outlive the Listener.
  std::thread([ioc = ioc_, acceptor = acceptor_, handler = std::move(handler)] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(*ioc);
      acceptor->accept(socket, ec);
      if (ec) continue;
      // The accept loop never returns, so the reference to its copy of the handler stays valid for
      // the sessions.
      std::thread([s = std::move(socket), &handler]() mutable { session(std::move(s), handler); }).detach();
    }
  }).detach();
}

}  // namespace hxd::testdesk
