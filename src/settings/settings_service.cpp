#include "settings/settings_service.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "platform/traits.hpp"
#include "settings/http_connection.hpp"
#include "util/format.hpp"

namespace hxd::settings {
namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

constexpr int portCount = 20;

// Each connection runs its own I/O context on its own thread, so that a handler may
// block (a release check waits up to 10 seconds) without holding up anyone else.
struct Connection {
  Connection() : ioc(std::make_unique<net::io_context>(1)), stream(*ioc) {}
  std::unique_ptr<net::io_context> ioc;  // the socket's own; run only by the connection's thread
  beast::tcp_stream stream;
};

}  // namespace

// Shared with the connection threads: a thread still in a handler when the server goes
// (one waiting on the user or on a release check) keeps it until it ends.
struct SettingsServer::Impl : std::enable_shared_from_this<SettingsServer::Impl> {
  net::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  net::steady_timer retry{acceptIoc};
  std::chrono::milliseconds retryDelay{0};
  std::thread acceptThread;
  std::shared_ptr<const settingsHandler> handler;
  ServiceLimits limits;

  std::mutex mu;
  std::condition_variable threadEnded;
  bool stopping = false;
  std::size_t threads = 0;        // connection threads started and not yet ended
  std::set<Connection*> serving;  // connections whose thread is serving them

  beast::error_code listen(int port) {
    beast::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec && platform::listenersReuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind({net::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
    return ec;
  }

  // Accepts into the socket of a connection record made beforehand. A socket handed to
  // the handler and moved on would leave a moved-from socket behind, whose destruction
  // on Windows still locks its context's service, which the connection's thread may
  // already have destroyed.
  void doAccept() {
    auto conn = std::make_unique<Connection>();
    tcp::socket& socket = conn->stream.socket();
    acceptor.async_accept(socket, [this, conn = std::move(conn)](beast::error_code ec) mutable {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        retryLater();
        return;
      }
      retryDelay = {};
      spawn(std::move(conn));
      doAccept();
    });
  }

  // Out of descriptors or similar: accepting again at once would spin, and the condition
  // may last, so each retry waits longer, up to a second.
  void retryLater() {
    retryDelay = std::clamp(retryDelay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    retry.expires_after(retryDelay);
    retry.async_wait([this](beast::error_code ec) {
      if (!ec) doAccept();
    });
  }

  void spawn(std::unique_ptr<Connection> conn) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      ++threads;
    }
    try {
      platform::startThread("hxd-settings-conn", [self = shared_from_this(), conn = std::move(conn)] {
        self->serve(*conn);
      }).detach();
    } catch (const std::exception&) {
      // No thread to serve it: the connection is closed unanswered.
      std::lock_guard lock(mu);
      --threads;
      threadEnded.notify_all();
    }
  }

  void serve(Connection& conn) {
    bool go;
    {
      std::lock_guard lock(mu);
      go = !stopping;
      if (go) serving.insert(&conn);
    }
    if (go) {
      try {
        serveConnection(*conn.ioc, conn.stream, *handler, limits);
      } catch (const std::exception& e) {
        platform::writeErr(util::format("设置页连接出错: %s\n", e.what()));
      }
    }
    std::lock_guard lock(mu);
    serving.erase(&conn);
    --threads;
    threadEnded.notify_all();
  }

  void stop() {
    acceptIoc.stop();
    if (acceptThread.joinable()) acceptThread.join();
    std::unique_lock lock(mu);
    stopping = true;
    for (Connection* conn : serving) {
      // Runs on the connection's own thread, the only one that touches its stream.
      net::post(*conn->ioc, [conn] {
        beast::error_code ignored;
        conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        conn->stream.socket().close(ignored);
      });
    }
    // Their streams are closed; a handler that waits on something else ends when that does.
    threadEnded.wait_for(lock, limits.stopLimit, [this] { return threads == 0; });
  }
};

SettingsServer::SettingsServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SettingsServer::~SettingsServer() { impl_->stop(); }

util::Result<std::unique_ptr<SettingsServer>> SettingsServer::bind(int firstPort, int count) {
  // Without a descriptor left even the event loop cannot be made: that too is a service
  // that cannot start, not a client that ends.
  std::shared_ptr<Impl> impl;
  try {
    impl = std::make_shared<Impl>();
  } catch (const boost::system::system_error& e) {
    const std::error_code code = e.code();
    return util::fail(util::Error(util::format("事件循环: %s", platform::errorText(code)), code));
  }
  std::optional<util::Error> other;
  for (int port = firstPort; port < firstPort + count; ++port) {
    if (port < 0 || port > 65535) continue;
    const beast::error_code ec = impl->listen(port);
    if (!ec) return std::unique_ptr<SettingsServer>(new SettingsServer(std::move(impl)));
    if (ec != net::error::address_in_use && !other) {
      const std::error_code code = ec;
      other = util::Error(util::format("127.0.0.1:%d: %s", port, platform::errorText(code)), code);
    }
  }
  if (other) return util::fail(std::move(*other));
  return util::fail(util::Error(util::format("%d 起的 %d 个端口均被占用", firstPort, count),
                                std::make_error_code(std::errc::address_in_use)));
}

int SettingsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string SettingsServer::address() const { return util::format("http://127.0.0.1:%d", port()); }

void SettingsServer::start(std::shared_ptr<const settingsHandler> handler, ServiceLimits limits) {
  impl_->handler = std::move(handler);
  impl_->limits = limits;
  impl_->doAccept();
  impl_->acceptThread = platform::startThread("hxd-settings", [impl = impl_.get()] {
    for (;;) {
      try {
        impl->acceptIoc.run();
        return;
      } catch (const std::exception& e) {
        platform::writeErr(util::format("设置页服务出错: %s\n", e.what()));
      }
    }
  });
}

std::unique_ptr<SettingsServer> listenSettings(int firstPort, settingsHandler handler) {
  auto bound = SettingsServer::bind(firstPort, portCount);
  if (!bound) {
    // Taken ports are the expected failure and have their own message; anything else
    // (no descriptors left, no loopback) is named as it is.
    const bool taken = bound.error().code == std::errc::address_in_use;
    platform::writeErr(
        taken ? util::format("设置页服务启动失败（%d 起的 20 个端口均被占用），服务器设置功能不可用\n", firstPort)
              : util::format("设置页服务启动失败（%v），服务器设置功能不可用\n", bound.error()));
    return nullptr;
  }
  auto server = std::move(*bound);
  handler.address = server->address();
  server->start(std::make_shared<const settingsHandler>(std::move(handler)));
  return server;
}

}  // namespace hxd::settings
