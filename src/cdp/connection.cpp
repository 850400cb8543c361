#include "cdp/connection.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <map>
#include <span>
#include <thread>

#include "cdp/pending.hpp"
#include "cdp/routing.hpp"
#include "cdp/wire.hpp"
#include "cdp/ws_address.hpp"
#include "util/format.hpp"

namespace hxd::cdp {

util::Error cdpError::toError() const { return util::Error(util::format("cdp 错误 %d: %s", Code, Message)); }

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using clock = std::chrono::steady_clock;

constexpr std::string_view lostText = "cdp: 连接已断开";
constexpr std::size_t keptReadBuffer = 1 << 20;
// Beyond the reply limit, how long a caller waits for an I/O thread that has stopped
// before it takes the thread for gone.
constexpr auto ioThreadGrace = std::chrono::seconds(5);

struct Outgoing {
  long long id;
  std::string frame;
};

// Everything the I/O thread touches, and the connection as handlers on the reader see
// it. The thread keeps it alive until it leaves `run`, so handlers capture a plain
// pointer and a connection dropped from inside a callback of that thread cannot pull the
// state out from under it.
class Core final : public cdp {
 public:
  explicit Core(const ConnectionLimits& limits) : limits_(limits), events_(limits.eventsCapacity) {}

  util::BoundedQueue<cdpEvent>& events() override { return events_; }
  util::Signal& Dead() override { return dead_; }

  // Body of the I/O thread.
  void run() {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        // Nothing is expected to throw here but allocation; losing the reader is the
        // one failure every caller already handles.
        report(util::format("cdp: 读取线程异常: %s\n", e.what()));
        if (dialing_) {
          dialFailed(e.what());
        } else {
          endReader();
        }
      }
    }
  }

  void stop() { ioc_.stop(); }

  // Opens the WebSocket on the I/O thread; `done` receives the outcome there.
  void dial(WsAddress address, std::string shownAddress, std::function<void(util::Status)> done) {
    net::post(executor_,
              [this, address = std::move(address), shown = std::move(shownAddress), done = std::move(done)]() mutable {
                dialing_ = std::make_unique<DialState>(DialState{
                    std::move(address), std::move(shown), std::move(done), clock::now() + limits_.handshakeLimit, {}});
                resolver_.async_resolve(dialing_->address.host, dialing_->address.port,
                                        [this](beast::error_code ec, tcp::resolver::results_type results) {
                                          if (ec) return dialFailed(ec.message());
                                          onResolve(std::move(results));
                                        });
              });
  }

  // The frame is built on the caller's thread; everything after happens on the I/O
  // thread, which alone touches the table of pending commands, so no lock is taken per
  // command and none is held while a callback runs.
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            ReplyHandler onReply) override {
    long long id = nextID_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::string frame = wire::encodeCommand(id, method, std::move(params), sessionId);
    // A handler on the reader answers right here, with no trip through the queue.
    if (executor_.running_in_this_thread()) return enqueue(id, std::move(frame), method, std::move(onReply));
    std::string name = onReply ? std::string(method) : std::string();
    net::post(executor_,
              [this, id, frame = std::move(frame), name = std::move(name), done = std::move(onReply)]() mutable {
                enqueue(id, std::move(frame), name, std::move(done));
              });
  }

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override {
    // The reply could only ever be read by the thread that would sit here waiting for it.
    if (executor_.running_in_this_thread()) {
      return util::fail(util::format("cdp: %s 在连接的读写线程上等待应答，会永远等下去", method));
    }
    auto reply = std::make_shared<std::promise<util::Result<std::string>>>();
    auto outcome = reply->get_future();
    send(method, std::move(params), sessionId,
         [reply](util::Result<std::string> result) { reply->set_value(std::move(result)); });
    // The reply timer answers within the reply limit; only an I/O thread that has ended
    // (and with it the timer) answers never.
    if (outcome.wait_for(limits_.replyLimit + ioThreadGrace) != std::future_status::ready) {
      return util::fail(util::format("cdp: %s 未得到应答：连接的读写线程已停止", method));
    }
    return outcome.get();
  }

  void handleOnReader(std::string method, EventHandler handler) override {
    auto apply = [this](std::string& m, EventHandler& h) {
      if (h) {
        handlers_.insert_or_assign(std::move(m), std::move(h));
      } else {
        handlers_.erase(m);
      }
    };
    if (executor_.running_in_this_thread()) return apply(method, handler);
    auto applied = std::make_shared<std::promise<void>>();
    auto done = applied->get_future();
    net::post(executor_, [apply, applied, m = std::move(method), h = std::move(handler)]() mutable {
      apply(m, h);
      applied->set_value();
    });
    // An I/O thread that has ended reads no more events: there is nothing to wait for.
    done.wait_for(limits_.replyLimit + ioThreadGrace);
  }

 private:
  struct DialState {
    WsAddress address;
    std::string shown;
    std::function<void(util::Status)> done;
    clock::time_point deadline;
    websocket::response_type response;
  };

  std::chrono::milliseconds remaining() const {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(dialing_->deadline - clock::now()));
  }

  void onResolve(tcp::resolver::results_type results) {
    beast::get_lowest_layer(ws_).expires_after(remaining());
    beast::get_lowest_layer(ws_).async_connect(results, [this](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return dialFailed(ec.message());
      onConnect();
    });
  }

  void onConnect() {
    beast::get_lowest_layer(ws_).expires_never();
    // Every frame is a command someone waits for, or the answer a held request waits
    // for: none may sit in the kernel waiting for the acknowledgement of the one before.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = remaining();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.async_handshake(
        dialing_->response, dialing_->address.hostHeader, dialing_->address.target, [this](beast::error_code ec) {
          if (ec == websocket::error::upgrade_declined) {
            const auto& res = dialing_->response;
            return dialFailed(
                util::format("%s (HTTP %d %s)", ec.message(), res.result_int(), std::string(res.reason())));
          }
          if (ec) return dialFailed(ec.message());
          onHandshake();
        });
  }

  void onHandshake() {
    ws_.text(true);
    // One command is one frame.
    ws_.auto_fragment(false);
    // No limit on a received message: page results can be large.
    ws_.read_message_max(0);
    auto done = std::move(dialing_->done);
    dialing_.reset();
    doRead();
    done({});
  }

  void dialFailed(const std::string& reason) {
    auto done = std::move(dialing_->done);
    std::string shown = std::move(dialing_->shown);
    dialing_.reset();
    done(util::fail(util::format("cdp: 连接 %s 失败: %s", shown, reason)));
  }

  void enqueue(long long id, std::string frame, std::string_view method, ReplyHandler done) {
    if (done) {
      // The limit covers the time in the outgoing queue too, so a stalled socket cannot
      // hold a command forever.
      pending_.add(id, {std::string(method), std::move(done)}, clock::now() + limits_.replyLimit);
      armTimer();
    }
    outbox_.push_back({id, std::move(frame)});
    if (outbox_.size() == 1) doWrite();
  }

  void doWrite() {
    ws_.async_write(net::buffer(outbox_.front().frame), [this](beast::error_code ec, std::size_t) { onWrite(ec); });
  }

  void onWrite(beast::error_code ec) {
    long long id = outbox_.front().id;
    outbox_.pop_front();
    if (!outbox_.empty()) doWrite();
    PendingTable::Entry* waiting = pending_.find(id);
    if (!waiting) return;  // answered or timed out already
    if (ec) {
      auto failed = *pending_.take(id);
      std::string text = util::format("cdp: 发送 %s 失败: %s", failed.method, ec.message());
      finish(std::move(failed), util::fail(std::move(text)));
    } else if (readerEnded_) {
      finish(*pending_.take(id), util::fail(std::string(lostText)));
    } else {
      waiting->written = true;
    }
  }

  // Keeps the one timer armed for the earliest deadline while any command waits. It is
  // never cancelled: firing early for a command answered meanwhile only re-arms it, so
  // a steady stream of commands costs one timer wake-up per reply limit, not one per
  // command.
  void armTimer() {
    if (timerArmed_) return;
    auto next = pending_.nextDeadline();
    if (!next) return;
    timerArmed_ = true;
    timer_.expires_at(*next);
    timer_.async_wait([this](beast::error_code ec) {
      timerArmed_ = false;
      if (ec) return;
      for (auto& expired : pending_.takeExpired(clock::now())) {
        // The code lets a caller that expects a slow reply (a page held by a dialog) tell
        // it from a refusal.
        util::Error late(util::format("cdp: %s 应答超时", expired.method), std::make_error_code(std::errc::timed_out));
        finish(std::move(expired), util::fail(std::move(late)));
      }
      armTimer();
    });
  }

  // Runs a command's callback. What it throws must not end the reader of a healthy
  // connection.
  void finish(PendingTable::Entry command, util::Result<std::string> outcome) {
    try {
      command.done(std::move(outcome));
    } catch (const std::exception& e) {
      report(util::format("cdp: 应答回调异常: %s\n", e.what()));
    }
  }

  void report(const std::string& line) const {
    if (limits_.report) limits_.report(line);
  }

  void doRead() {
    ws_.async_read(readBuf_, [this](beast::error_code ec, std::size_t) { onRead(ec); });
  }

  // Only a failed read ends the reader: what a page prints reaches us inside the
  // browser's messages, and no message, however garbled, may end the client.
  void onRead(beast::error_code ec) {
    if (ec) return endReader();
    auto data = readBuf_.data();
    take(std::span<char>(static_cast<char*>(data.data()), data.size()));
    readBuf_.consume(readBuf_.size());
    // One huge result must not pin its memory for the rest of the run.
    if (readBuf_.capacity() > keptReadBuffer) readBuf_.shrink_to_fit();
    doRead();
  }

  // Most of what the browser sends is events (several for every request of every page),
  // and most of those nobody reads: one that nobody reads is dropped on its opening, and
  // the others are told from their top level alone and go undecoded, whether they are
  // handled or queued.
  void take(std::span<char> text) {
    std::string_view view(text.data(), text.size());
    if (auto method = wire::leadingMethod(view); method && !routed(*method)) return;
    auto event = wire::peekEvent(view);
    if (event && !(worthReading(event->method, event->params) && routed(event->method))) return;
    // In place and at the same length: the views into the text stay valid.
    wire::replaceLoneSurrogates(text);
    if (event) {
      deliver(event->method, event->params, event->sessionId);
    } else if (auto message = wire::decodeMessage(view)) {
      dispatch(*message);
    } else {
      reportDropped(message.error());
    }
  }

  bool routed(std::string_view method) const {
    return handlers_.contains(method) || laneOf(method) != Lane::none;
  }

  void dispatch(wire::Envelope& message) {
    if (message.id == 0) {
      if (!message.method.empty()) deliver(message.method, message.params, message.sessionId);
      return;
    }
    auto waiting = pending_.take(message.id);
    if (!waiting) return;  // timed out, or nobody waits for it: the reply goes nowhere
    if (message.unreadable) {
      util::Error failure =
          util::wrap("cdp: %s 的应答无法解析: %w", *message.unreadable, waiting->method);
      finish(std::move(*waiting), util::fail(std::move(failure)));
    } else if (message.error) {
      finish(std::move(*waiting), util::fail(message.error->toError()));
    } else {
      finish(std::move(*waiting), std::string(message.result));
    }
  }

  // Hands one event on: to its method's handler, or by its lane.
  void deliver(std::string_view method, std::string_view params, std::string_view sessionId) {
    if (!worthReading(method, params)) return;
    if (auto handler = handlers_.find(method); handler != handlers_.end()) {
      std::string failure;
      try {
        handler->second(*this, EventView{method, params, sessionId});
        return;
      } catch (const std::exception& e) {
        failure = util::format("cdp: %s 的处理异常: %s", method, e.what());
      } catch (...) {
        failure = util::format("cdp: %s 的处理异常", method);
      }
      report(failure + "\n");
      // A handler that failed once may have left its own records half done; whoever
      // relies on it decides what that means.
      if (limits_.handlerFailed) limits_.handlerFailed(util::Error(failure));
      return;
    }
    switch (laneOf(method)) {
      case Lane::kept:
        events_.pushPastBound(cdpEvent{std::string(method), std::string(params), std::string(sessionId)});
        return;
      case Lane::general:
        events_.tryPush(cdpEvent{std::string(method), std::string(params), std::string(sessionId)});
        return;
      case Lane::none:
        return;
    }
  }

  // A message that is not even a reply to anyone is dropped. The line names only why,
  // never the content (it may carry cookies), and comes at most once per spacing, so a
  // page printing garbage in a loop cannot flood the console.
  void reportDropped(const util::Error& why) {
    ++dropped_;
    auto now = clock::now();
    if (lastDropReport_ && now - *lastDropReport_ < limits_.dropReportSpacing) return;
    report(util::format("cdp: 已丢弃 %d 条无法解析的消息: %s\n", dropped_, why.text));
    dropped_ = 0;
    lastDropReport_ = now;
  }

  // Commands whose frame has left can no longer be answered; the others learn of the end
  // when their write completes, so that a failed write still reports its own error.
  void endReader() {
    if (readerEnded_) return;
    readerEnded_ = true;
    for (auto& lost : pending_.takeWritten()) finish(std::move(lost), util::fail(std::string(lostText)));
    dead_.fire();
  }

  const ConnectionLimits limits_;
  util::BoundedQueue<cdpEvent> events_;
  util::Signal dead_;

  // The last command id handed out.
  std::atomic<long long> nextID_ = 0;

  net::io_context ioc_{1};
  // Keeps the thread for handlers and callbacks after the reader has ended.
  net::executor_work_guard<net::io_context::executor_type> work_{ioc_.get_executor()};
  // The one thread that runs the context is the connection's strand: everything below is
  // touched by its handlers alone, and work from other threads is posted to it. The stream is bound
  // to the context's own executor type rather than a type-erased one, since every read
  // and write goes through it.
  using executorType = net::io_context::executor_type;
  executorType executor_ = ioc_.get_executor();
  tcp::resolver resolver_{executor_};
  websocket::stream<beast::basic_stream<tcp, executorType>> ws_{executor_};
  net::steady_timer timer_{executor_};

  // Touched on the I/O thread only.
  PendingTable pending_;
  bool timerArmed_ = false;
  bool readerEnded_ = false;
  std::unique_ptr<DialState> dialing_;
  beast::flat_buffer readBuf_;
  std::deque<Outgoing> outbox_;
  std::map<std::string, EventHandler, std::less<>> handlers_;
  std::size_t dropped_ = 0;  // since the last line about them
  std::optional<clock::time_point> lastDropReport_;
};

// What callers hold: the last one gone stops the I/O thread.
class Connection final : public cdp {
 public:
  Connection(std::shared_ptr<Core> state, std::thread io) : core_(std::move(state)), io_(std::move(io)) {}

  ~Connection() override {
    core_->stop();
    if (io_.get_id() == std::this_thread::get_id()) {
      io_.detach();
    } else {
      io_.join();
    }
  }

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override {
    return core_->call(method, std::move(params), sessionId);
  }
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            ReplyHandler onReply) override {
    core_->send(method, std::move(params), sessionId, std::move(onReply));
  }
  void handleOnReader(std::string method, EventHandler handler) override {
    core_->handleOnReader(std::move(method), std::move(handler));
  }
  util::Signal& Dead() override { return core_->Dead(); }
  util::BoundedQueue<cdpEvent>& events() override { return core_->events(); }

 private:
  std::shared_ptr<Core> core_;
  std::thread io_;
};

}  // namespace

util::Result<std::shared_ptr<cdp>> dialCDP(std::string_view address, const ConnectionLimits& limits) {
  auto parsed = parseWsAddress(address);
  if (!parsed) return util::fail(parsed.error());
  auto state = std::make_shared<Core>(limits);
  std::promise<util::Status> opened;
  auto outcome = opened.get_future();
  state->dial(std::move(*parsed), std::string(address), [&opened](util::Status s) { opened.set_value(std::move(s)); });
  std::thread io([state, start = limits.onIoThreadStart] {
    if (start) start();
    state->run();
  });
  util::Status status = outcome.get();
  if (!status) {
    state->stop();
    io.join();
    return util::fail(status.error());
  }
  return std::make_shared<Connection>(std::move(state), std::move(io));
}

}  // namespace hxd::cdp
