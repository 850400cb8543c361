#pragma once
// One DevTools WebSocket session, in the shape of the WebSocket library's own
// asynchronous clients: every pending asynchronous operation holds the session, one read
// is armed for as long as the connection lives, and one write is in flight with the
// outgoing queue behind it. Its state is touched on the connection's I/O thread alone;
// other threads reach it through `send`, `call` and `handleOnReader`, which post there,
// so no lock is taken per command and none is held while a callback runs.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "cdp/dial.hpp"
#include "cdp/drop_report.hpp"
#include "cdp/pending.hpp"
#include "cdp/wire.hpp"
#include "cdp/write_queue.hpp"
#include "cdp/ws_address.hpp"

namespace hxd::cdp {

class Session final : public cdp, public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::io_context::executor_type executor, const ConnectionLimits& limits);

  // Dials the browser and, once the WebSocket is open, starts reading. `done` receives
  // the outcome on the I/O thread: nothing, or "cdp: 连接 <shown> 失败: <reason>".
  void open(const WsAddress& address, std::string shown, std::function<void(util::Status)> done);

  // Something escaped a handler of the I/O thread (nothing is expected to but
  // allocation): the dial fails, or else the connection is lost, the one failure every
  // caller already handles.
  void escaped(std::string_view what);

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override;
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            ReplyHandler onReply) override;
  void handleOnReader(std::string method, EventHandler handler) override;
  util::Signal& Dead() override { return dead_; }
  util::BoundedQueue<cdpEvent>& events() override { return events_; }

 private:
  void onDial(util::Status opened);
  void dialFailed(const util::Error& why);

  void enqueue(long long id, std::string frame, std::string_view method, ReplyHandler done);
  void doWrite();
  void onWrite(boost::beast::error_code ec, std::size_t);

  void armTimer();
  void onTimer(boost::beast::error_code ec);

  void doRead();
  void onRead(boost::beast::error_code ec, std::size_t);
  void take(std::span<char> text);
  bool routed(std::string_view method) const;
  void dispatch(wire::Envelope& message);
  void deliver(std::string_view method, std::string_view params, std::string_view sessionId);
  void route(std::string method, EventHandler handler);

  void finish(PendingTable::Entry command, util::Result<std::string> outcome);
  void report(const std::string& line) const;
  void lose();

  const ConnectionLimits limits_;
  util::BoundedQueue<cdpEvent> events_;
  util::Signal dead_;
  // The last command id handed out.
  std::atomic<long long> nextID_ = 0;

  boost::asio::io_context::executor_type executor_;
  WsStream ws_;
  boost::asio::steady_timer timer_;

  // Touched on the I/O thread only.
  std::function<void(util::Status)> dialDone_;  // while dialling
  std::string shown_;                           // the address as the caller gave it
  PendingTable pending_;
  bool timerArmed_ = false;
  WriteQueue writes_;
  bool lost_ = false;
  boost::beast::flat_buffer readBuf_;
  std::map<std::string, EventHandler, std::less<>> handlers_;
  DropReport dropReport_;
};

}  // namespace hxd::cdp
