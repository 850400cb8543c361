#include "cdp/connection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "cdp/session.hpp"
#include "cdp/ws_address.hpp"
#include "util/format.hpp"

namespace hxd::cdp {

util::Error cdpError::toError() const { return util::Error(util::format("cdp 错误 %d: %s", Code, Message)); }

namespace {

namespace net = boost::asio;

// Body of the I/O thread: runs the session's handlers until the connection is dropped.
// The session is watched, not held, so that it still goes with the last of its handlers.
void runIo(net::io_context& ioc, const std::weak_ptr<Session>& watched) {
  // Keeps the thread for handlers and callbacks after the reader has ended.
  auto work = net::make_work_guard(ioc);
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      if (auto session = watched.lock()) session->escaped(e.what());
    }
  }
}

// What callers hold: the I/O context, its thread and the session on it. The last
// reference gone stops the thread at once, without closing the WebSocket properly; the
// session goes with the handlers still queued, when the context goes.
class Connection final : public cdp {
 public:
  Connection(std::shared_ptr<net::io_context> ioc, std::thread io, std::shared_ptr<Session> session)
      : ioc_(std::move(ioc)), io_(std::move(io)), session_(std::move(session)) {}

  ~Connection() override {
    ioc_->stop();
    // Dropped by a callback on the I/O thread itself: the thread lets go of the context
    // once that callback has returned.
    if (io_.get_id() == std::this_thread::get_id()) {
      io_.detach();
    } else {
      io_.join();
    }
  }

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override {
    return session_->call(method, std::move(params), sessionId);
  }
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            ReplyHandler onReply) override {
    session_->send(method, std::move(params), sessionId, std::move(onReply));
  }
  void handleOnReader(std::string method, EventHandler handler) override {
    session_->handleOnReader(std::move(method), std::move(handler));
  }
  util::Signal& Dead() override { return session_->Dead(); }
  util::BoundedQueue<cdpEvent>& events() override { return session_->events(); }

 private:
  // Declared in this order so that the session lets go first and the context last.
  std::shared_ptr<net::io_context> ioc_;
  std::thread io_;
  std::shared_ptr<Session> session_;
};

}  // namespace

util::Result<std::shared_ptr<cdp>> dialCDP(std::string_view address, const ConnectionLimits& limits) {
  HXD_TRY_ASSIGN(const auto parsed, parseWsAddress(address));
  auto ioc = std::make_shared<net::io_context>(1);
  auto session = std::make_shared<Session>(ioc->get_executor(), limits);
  std::promise<util::Status> opened;
  auto outcome = opened.get_future();
  // Begun here, before the thread runs anything on the context.
  session->open(parsed, std::string(address), [&opened](util::Status s) { opened.set_value(std::move(s)); });
  std::thread io([ioc, watched = std::weak_ptr(session), start = limits.onIoThreadStart] {
    if (start) start();
    runIo(*ioc, watched);
  });
  auto connection = std::make_shared<Connection>(std::move(ioc), std::move(io), std::move(session));
  HXD_TRY(outcome.get());
  return connection;
}

}  // namespace hxd::cdp
