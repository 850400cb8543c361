#include "cdp/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <utility>

#include "cdp/routing.hpp"
#include "util/format.hpp"

namespace hxd::cdp {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using clock = std::chrono::steady_clock;

constexpr std::string_view lostText = "cdp: 连接已断开";
constexpr std::size_t keptReadBuffer = 1 << 20;
// Beyond the reply limit, how long a caller waits for an I/O thread that has stopped
// before it takes the thread for gone.
constexpr auto ioThreadGrace = std::chrono::seconds(5);

util::Error sendFailed(std::string_view method, const util::Error& cause) {
  return util::wrap("cdp: 发送 %s 失败: %w", cause, method);
}

}  // namespace

Session::Session(net::io_context::executor_type executor, const ConnectionLimits& limits)
    : limits_(limits),
      events_(limits.eventsCapacity),
      executor_(executor),
      ws_(executor),
      timer_(executor),
      dropReport_(limits.dropReportSpacing) {}

void Session::open(const WsAddress& address, std::string shown, std::function<void(util::Status)> done) {
  dialDone_ = std::move(done);
  shown_ = std::move(shown);
  asyncDial(ws_, address, limits_.handshakeLimit,
            [self = shared_from_this()](util::Status opened) { self->onDial(std::move(opened)); });
}

void Session::onDial(util::Status opened) {
  if (!dialDone_) return;  // failed already by what escaped a handler
  if (!opened) return dialFailed(opened.error());
  ws_.text(true);
  // One command is one frame.
  ws_.auto_fragment(false);
  // No limit on a received message: page results can be large.
  ws_.read_message_max(0);
  doRead();
  std::exchange(dialDone_, nullptr)({});
}

void Session::dialFailed(const util::Error& why) {
  std::exchange(dialDone_, nullptr)(util::fail(util::wrap("cdp: 连接 %s 失败: %w", why, shown_)));
}

void Session::escaped(std::string_view what) {
  report(util::format("cdp: 读取线程异常: %s\n", what));
  if (dialDone_) return dialFailed(util::Error(std::string(what)));
  lose();
}

// The frame is built on the caller's thread; everything after happens on the I/O thread.
void Session::send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
                   ReplyHandler onReply) {
  long long id = nextID_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string frame = wire::encodeCommand(id, method, std::move(params), sessionId);
  // A handler on the reader answers right here, with no trip through the queue.
  if (executor_.running_in_this_thread()) return enqueue(id, std::move(frame), method, std::move(onReply));
  std::string name = onReply ? std::string(method) : std::string();
  net::post(executor_,
            [self = shared_from_this(), id, frame = std::move(frame), name = std::move(name),
             done = std::move(onReply)]() mutable { self->enqueue(id, std::move(frame), name, std::move(done)); });
}

util::Result<std::string> Session::call(std::string_view method, std::optional<boost::json::value> params,
                                        std::string_view sessionId) {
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

void Session::handleOnReader(std::string method, EventHandler handler) {
  if (executor_.running_in_this_thread()) return route(std::move(method), std::move(handler));
  auto applied = std::make_shared<std::promise<void>>();
  auto done = applied->get_future();
  net::post(executor_, [self = shared_from_this(), applied, m = std::move(method), h = std::move(handler)]() mutable {
    self->route(std::move(m), std::move(h));
    applied->set_value();
  });
  // An I/O thread that has ended reads no more events: there is nothing to wait for.
  done.wait_for(limits_.replyLimit + ioThreadGrace);
}

void Session::route(std::string method, EventHandler handler) {
  if (handler) {
    handlers_.insert_or_assign(std::move(method), std::move(handler));
  } else {
    handlers_.erase(method);
  }
}

void Session::enqueue(long long id, std::string frame, std::string_view method, ReplyHandler done) {
  if (const util::Error* stopped = writes_.stopped()) {
    if (done) finish({std::string(method), std::move(done)}, util::fail(sendFailed(method, *stopped)));
    return;
  }
  if (done) {
    // The limit covers the time in the outgoing queue too, so a stalled socket cannot
    // hold a command forever.
    pending_.add(id, {std::string(method), std::move(done)}, clock::now() + limits_.replyLimit);
    armTimer();
  }
  if (writes_.push({id, std::move(frame)})) doWrite();
}

void Session::doWrite() {
  ws_.async_write(net::buffer(writes_.front().text), beast::bind_front_handler(&Session::onWrite, shared_from_this()));
}

void Session::onWrite(beast::error_code ec, std::size_t) {
  if (ec) {
    util::Error cause(ec.message(), ec);
    for (long long id : writes_.stop(cause)) {
      auto unsent = pending_.take(id);
      if (!unsent) continue;  // timed out already, or nobody waits for it
      util::Error failure = sendFailed(unsent->method, cause);
      finish(std::move(*unsent), util::fail(std::move(failure)));
    }
    return lose();
  }
  long long id = writes_.pop();
  if (!writes_.empty()) doWrite();
  PendingTable::Entry* waiting = pending_.find(id);
  if (!waiting) return;  // answered or timed out already
  if (lost_) {
    finish(*pending_.take(id), util::fail(std::string(lostText)));
  } else {
    waiting->written = true;
  }
}

// Keeps the one timer armed for the earliest deadline while any command waits. It is
// never cancelled: firing early for a command answered meanwhile only re-arms it, so a
// steady stream of commands costs one timer wake-up per reply limit, not one per command.
void Session::armTimer() {
  if (timerArmed_) return;
  auto next = pending_.nextDeadline();
  if (!next) return;
  timerArmed_ = true;
  timer_.expires_at(*next);
  timer_.async_wait(beast::bind_front_handler(&Session::onTimer, shared_from_this()));
}

void Session::onTimer(beast::error_code ec) {
  timerArmed_ = false;
  if (ec) return;
  for (auto& expired : pending_.takeExpired(clock::now())) {
    // The code lets a caller that expects a slow reply (a page held by a dialog) tell it
    // from a refusal.
    util::Error late(util::format("cdp: %s 应答超时", expired.method), std::make_error_code(std::errc::timed_out));
    finish(std::move(expired), util::fail(std::move(late)));
  }
  armTimer();
}

// Runs a command's callback. What it throws must not end the reader of a healthy
// connection.
void Session::finish(PendingTable::Entry command, util::Result<std::string> outcome) {
  try {
    command.done(std::move(outcome));
  } catch (const std::exception& e) {
    report(util::format("cdp: 应答回调异常: %s\n", e.what()));
  }
}

void Session::report(const std::string& line) const {
  if (limits_.report) limits_.report(line);
}

void Session::doRead() { ws_.async_read(readBuf_, beast::bind_front_handler(&Session::onRead, shared_from_this())); }

// Only a failed read ends the reader: what a page prints reaches us inside the browser's
// messages, and no message, however garbled, may end the client.
void Session::onRead(beast::error_code ec, std::size_t) {
  if (ec || lost_) return lose();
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
void Session::take(std::span<char> text) {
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
  } else if (auto line = dropReport_.dropped(message.error())) {
    // A message that is not even a reply to anyone is dropped.
    report(*line);
  }
}

bool Session::routed(std::string_view method) const {
  return handlers_.contains(method) || laneOf(method) != Lane::none;
}

void Session::dispatch(wire::Envelope& message) {
  if (message.id == 0) {
    if (!message.method.empty()) deliver(message.method, message.params, message.sessionId);
    return;
  }
  auto waiting = pending_.take(message.id);
  if (!waiting) return;  // timed out, or nobody waits for it: the reply goes nowhere
  if (message.unreadable) {
    util::Error failure = util::wrap("cdp: %s 的应答无法解析: %w", *message.unreadable, waiting->method);
    finish(std::move(*waiting), util::fail(std::move(failure)));
  } else if (message.error) {
    finish(std::move(*waiting), util::fail(message.error->toError()));
  } else {
    finish(std::move(*waiting), std::string(message.result));
  }
}

// Hands one event on: to its method's handler, or by its lane.
void Session::deliver(std::string_view method, std::string_view params, std::string_view sessionId) {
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

// The connection is gone, by a failed read or write: the socket is closed, so that
// neither side goes on alone. Commands whose frame has left can no longer be answered;
// the others learn of the end when their write fails, so that a failed write still
// reports its own error.
void Session::lose() {
  if (lost_) return;
  lost_ = true;
  beast::get_lowest_layer(ws_).close();
  for (auto& gone : pending_.takeWritten()) finish(std::move(gone), util::fail(std::string(lostText)));
  dead_.fire();
}

}  // namespace hxd::cdp
