/*
 * Accepts connections and answers their HTTP requests with one handler, all on a single background
 * thread that runs the io_context. Each accepted socket gets a Session, which reads a request,
 * writes the handler's response and reads again until an error or the end of keep-alive. A Session
 * is owned only by its pending operation, so it goes away once it starts no further read or write.
 * The handler runs on that same thread, so while it works no other connection advances.
 */
#include "support/loopback_http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <thread>

namespace hxd::test {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const LoopbackHttpServer::Handler& handler)
      : stream_(std::move(socket)), handler_(handler) {}
  void start() { doRead(); }

 private:
  void doRead() {
    // Drops the fields and body of the request before. buffer_ is kept, since it may already hold
    // the first bytes of the next request.
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->res_ = std::make_shared<HttpResponse>(self->handler_(self->req_));
      // Has to come before the write: the response takes over the client's keep-alive choice, and
      // prepare_payload sets the length that tells a client on a lasting connection where the body
      // ends.
      self->res_->keep_alive(self->req_.keep_alive());
      self->res_->prepare_payload();
      http::async_write(self->stream_, *self->res_, [self](beast::error_code wec, std::size_t) {
        if (wec || !self->res_->keep_alive()) {
          beast::error_code ignored;
          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
          return;
        }
        self->doRead();
      });
    });
  }
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  HttpRequest req_;
  std::shared_ptr<HttpResponse> res_;
  const LoopbackHttpServer::Handler& handler_;
};
}  // namespace

struct LoopbackHttpServer::Impl {
  Impl(Handler h, const std::string& address)
      : handler(std::move(h)), acceptor(ioc, tcp::endpoint(net::ip::make_address(address), 0)) {}
  // Declared before ioc, so it is destroyed after it: sessions still pending in ioc refer to this
  // handler.
  Handler handler;
  net::io_context ioc;
  tcp::acceptor acceptor;
  std::thread thread;

  void doAccept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), handler)->start();
      doAccept();
    });
  }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::string address)
    : impl_(std::make_unique<Impl>(std::move(handler), address)) {
  // The first accept is queued before the thread starts, because run() returns at once when it has
  // no work.
  impl_->doAccept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Makes run() return without waiting for open connections; the join then waits only for a
  // callback already running.
  impl_->ioc.stop();
  impl_->thread.join();
}

int LoopbackHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackHttpServer::origin() const {
  const auto local = impl_->acceptor.local_endpoint();
  return "http://" + local.address().to_string() + ":" + std::to_string(local.port());
}

HttpResponse textResponse(unsigned status, std::string contentType, std::string body) {
  HttpResponse res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

}  // namespace hxd::test
