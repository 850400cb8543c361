/*
 * Runs a small blocking HTTP server with one accept thread and one worker thread per connection.
 * Each worker reads a request head, wraps the socket in an exchange, hands it to the script and
 * then shuts the connection down. The socket calls are synchronous, so the io_context is never
 * run. Destruction goes through stop(), which ends the accept thread first and only then cuts the
 * connections and joins the workers.
 */
#include "support/scripted_http_server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <thread>

namespace hxd::test {
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Other statuses get a placeholder phrase; clients go by the number.
    default:
      return "Status";
  }
}

class SocketExchange final : public ScriptedHttpServer::Exchange {
 public:
  SocketExchange(tcp::socket& socket, http::request_header<> head)
      : socket_(socket), head_(std::move(head)), target_(head_.target()) {}
  const std::string& target() const override { return target_; }
  std::string header(std::string_view name) const override { return std::string(head_[name]); }
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  bool writeHead(int status, std::optional<std::size_t> contentLength) override {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    // Without a length the body ends where the connection does, which the Connection: close below
    // announces.
    if (contentLength) head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return write(head);
  }
  void waitForPeerClose() override {
    // Whatever the peer still sends is read and dropped; end of stream, a reset or the shutdown in
    // stop() sets ec and ends the loop.
    char b[512];
    boost::system::error_code ec;
    while (!ec) socket_.read_some(net::buffer(b), ec);
  }

 private:
  tcp::socket& socket_;
  http::request_header<> head_;
  // Copied from head_, so it must stay declared after it.
  std::string target_;
};

}  // namespace

struct ScriptedHttpServer::Impl {
  explicit Impl(Script s) : script(std::move(s)), acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}

  Script script;
  net::io_context ioc;
  tcp::acceptor acceptor;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::list<std::shared_ptr<tcp::socket>> open;
  std::list<std::thread> workers;

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Tested before ec: the connection that wakes accept during stop() succeeds and must not get
      // a worker.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mu);
      open.push_back(socket);
      workers.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(tcp::socket& socket) {
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    http::read_header(socket, buffer, parser, ec);
    if (!ec) {
      SocketExchange exchange(socket, parser.release().base());
      script(exchange);
    }
    // The list `open` still holds the socket after the script returns, so this shutdown, not a
    // destructor, tells the peer that the response is over.
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  void stop() {
    stopping = true;
    {
      // Wakes the blocking accept.
      tcp::socket wake(ioc);
      boost::system::error_code ec;
      wake.connect(acceptor.local_endpoint(), ec);
      acceptThread.join();
    }
    // With the accept thread joined no worker can be added, so the list taken here is complete.
    // The shutdowns wake workers blocked on their socket; a script that waits for something else
    // holds up the join.
    std::list<std::thread> toJoin;
    {
      std::lock_guard lock(mu);
      for (auto& s : open) {
        boost::system::error_code ec;
        s->shutdown(tcp::socket::shutdown_both, ec);
      }
      toJoin.swap(workers);
    }
    for (auto& t : toJoin) t.join();
  }
};

ScriptedHttpServer::ScriptedHttpServer(Script script) : impl_(std::make_unique<Impl>(std::move(script))) {
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { impl_->stop(); }

int ScriptedHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace hxd::test
