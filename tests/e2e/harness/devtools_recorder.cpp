/*
 * Relays DevTools traffic between a client and the browser, on one thread that runs the
 * io_context. Plain HTTP requests are forwarded with the port in the answer rewritten, so the
 * client's WebSocket comes here too; each WebSocket is then served by two pumps, one per
 * direction. The pump from the client records each message and may rename its method before
 * passing it on. The test's thread reads the record and adds refusals under the mutex that the
 * pump also takes.
 */
#include "harness/devtools_recorder.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <mutex>
#include <thread>

#include "harness/browser_processes.hpp"
#include "support/wait_until.hpp"

namespace hxd::test {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;
using wsStream = websocket::stream<beast::tcp_stream>;

struct DevtoolsRecorder::Impl {
  explicit Impl(std::string p) : profile(std::move(p)) {}

  const std::string profile;
  net::io_context ioc;
  // Port 0 lets the system pick. The acceptor listens from construction on, so port() is valid
  // before the thread runs; it is built from ioc and must stay declared after it.
  tcp::acceptor acceptor{ioc, {net::ip::address_v4::loopback(), 0}};
  std::thread thread;
  // Guards sent and refused, which the io thread and the test's thread both use.
  mutable std::mutex mu;
  std::vector<std::string> sent;
  std::vector<std::string> refused;  // "\"method\":\"<name>\"" as the client writes it

  // The message with a refused method's name replaced by one the browser does not know.
  std::string maybeRefused(std::string message) const {
    std::lock_guard lock(mu);
    for (const auto& key : refused) {
      if (auto at = message.find(key); at != std::string::npos) {
        // Inserts before the closing quote of the key: "method":"Page.enable" becomes
        // "method":"Page.enableRefusedByTest". The id is untouched, so the browser's error still
        // answers the client's command.
        message.insert(at + key.size() - 1, "RefusedByTest");
        break;
      }
    }
    return message;
  }

  int port() const { return acceptor.local_endpoint().port(); }
  // The browser's endpoint; a browser that has not named its port yet is not ready, and
  // the connection that wanted it is closed unanswered.
  tcp::endpoint browser() const {
    auto browserPort = announcedDevtoolsPort(profile);
    if (!browserPort) throw std::runtime_error("no browser yet");
    return {net::ip::address_v4::loopback(), static_cast<unsigned short>(*browserPort)};
  }

  awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      // Each connection has its own coroutine, so a long-lived WebSocket does not hold up the next
      // accept.
      net::co_spawn(ioc, serve(std::move(socket)), net::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream front(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(front, buffer, req, use_awaitable);
    try {
      if (websocket::is_upgrade(req)) {
        co_await relay(std::move(front), req);
      } else {
        co_await forward(front, req);
      }
    } catch (const std::exception&) {
      // Closing the connection is the answer.
    }
  }

  // The client's poll of the endpoint goes to the browser; the WebSocket address in the
  // answer is made to name the recorder. A browser not listening yet closes the
  // connection unanswered, which the client takes as not ready.
  awaitable<void> forward(beast::tcp_stream& front, http::request<http::string_body>& req) {
    beast::tcp_stream back(co_await net::this_coro::executor);
    const tcp::endpoint to = browser();
    const int browserPort = to.port();
    co_await back.async_connect(to, use_awaitable);
    // The client wrote the recorder's address as Host; the browser is given its own.
    req.set(http::field::host, "127.0.0.1:" + std::to_string(browserPort));
    co_await http::async_write(back, req, use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    co_await http::async_read(back, buffer, res, use_awaitable);
    // The colon and slash bound the number, so port 4100 does not match inside ":41000/". With the
    // browser on 41000 and the recorder on 35000, ":41000/" becomes ":35000/".
    const std::string theirs = ":" + std::to_string(browserPort) + "/";
    const std::string ours = ":" + std::to_string(port()) + "/";
    std::string& body = res.body();
    for (auto at = body.find(theirs); at != std::string::npos; at = body.find(theirs, at + ours.size())) {
      body.replace(at, theirs.size(), ours);
    }
    res.keep_alive(false);
    // Sets Content-Length anew, since the two ports may differ in their number of digits.
    res.prepare_payload();
    co_await http::async_write(front, res, use_awaitable);
  }

  awaitable<void> relay(beast::tcp_stream front, const http::request<http::string_body>& req) {
    auto client = std::make_shared<wsStream>(std::move(front));
    auto back = std::make_shared<wsStream>(co_await net::this_coro::executor);
    const tcp::endpoint to = browser();
    co_await beast::get_lowest_layer(*back).async_connect(to, use_awaitable);
    // The browser's side is opened first, on the path the client asked for. If that fails, the
    // client's upgrade is never accepted.
    co_await back->async_handshake("127.0.0.1:" + std::to_string(to.port()), req.target(), use_awaitable);
    co_await client->async_accept(req, use_awaitable);
    // Zero lifts Beast's default limit of 16 MB, which a large reply could exceed and so end the
    // relay.
    client->read_message_max(0);
    back->read_message_max(0);
    // Both pumps share ownership of the two streams, which therefore last until the slower one
    // ends.
    net::co_spawn(ioc, pump(back, client, false), net::detached);
    co_await pump(client, back, true);
  }

  // Copies messages one way until either side ends, then ends both, so that the other
  // direction stops too.
  awaitable<void> pump(std::shared_ptr<wsStream> from, std::shared_ptr<wsStream> to, bool record) {
    beast::flat_buffer buffer;
    try {
      for (;;) {
        co_await from->async_read(buffer, use_awaitable);
        std::string message = beast::buffers_to_string(buffer.data());
        // async_read appends to the buffer, so without this the next message would begin with this
        // one.
        buffer.consume(buffer.size());
        if (record) {
          {
            // The lock ends with this block: maybeRefused takes the same mutex, which is not
            // recursive, and it must not be held across a co_await.
            std::lock_guard lock(mu);
            sent.push_back(message);
          }
          message = maybeRefused(std::move(message));
        }
        to->text(from->got_text());
        co_await to->async_write(net::buffer(message), use_awaitable);
      }
    } catch (const boost::system::system_error&) {
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*from).socket().close(ignored);
    beast::get_lowest_layer(*to).socket().close(ignored);
  }
};

DevtoolsRecorder::DevtoolsRecorder(std::string profile) : impl_(std::make_shared<Impl>(std::move(profile))) {
  // Spawned before the thread starts, as run() returns at once when there is no work.
  net::co_spawn(impl_->ioc, impl_->accept(), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

DevtoolsRecorder::~DevtoolsRecorder() {
  // Open connections would keep run() going, so it is stopped before the join. The thread uses a
  // plain pointer to Impl, which the join keeps valid.
  impl_->ioc.stop();
  impl_->thread.join();
}

int DevtoolsRecorder::port() const { return impl_->port(); }

int DevtoolsRecorder::browserPort(std::chrono::milliseconds limit) const {
  return waitForDevtoolsPort(impl_->profile, limit);
}

std::string DevtoolsRecorder::browserWrapper() { return HXD_TEST_SUPPORT_DIR "/moved-port-browser.sh"; }

void DevtoolsRecorder::refuse(const std::string& method) {
  std::lock_guard lock(impl_->mu);
  // The closing quote makes the key match whole method names only.
  impl_->refused.push_back("\"method\":\"" + method + "\"");
}

std::vector<std::string> DevtoolsRecorder::sent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sent;
}

bool DevtoolsRecorder::waitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                                 std::chrono::milliseconds limit) const {
  // The condition gets a copy of the messages, so the lock is not held while it runs.
  return test::waitUntil([&] { return done(sent()); }, limit, std::chrono::milliseconds(20));
}

}  // namespace hxd::test
