#pragma once
// The one DevTools connection to the browser: commands from any number of threads,
// replies matched by id, and a fixed set of events handled on the reader or routed into
// the event queue.
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/bounded_queue.hpp"
#include "util/error.hpp"
#include "util/signal.hpp"

namespace hxd::cdp {

// One event as queued: the method, its "params" exactly as received, and the session
// of the page or frame that raised it (empty for the browser-wide connection).
struct cdpEvent {
  std::string Method;
  std::string Params;
  std::string SessionID;
};

// One event as the reader holds it, for a handler on the reader: views into the message,
// valid while the handler runs.
struct EventView {
  std::string_view method;
  std::string_view params;
  std::string_view sessionId;
};

// The protocol's error object; as an error its text is "cdp 错误 <code>: <message>".
struct cdpError {
  long long Code = 0;
  std::string Message;
  util::Error toError() const;
};

// Receives the outcome of a command sent with `send`: as `call` would return it.
using ReplyHandler = std::function<void(util::Result<std::string>)>;

class cdp;

// Handles one event on the connection's I/O thread, as the reader reads it.
using EventHandler = std::function<void(cdp& connection, const EventView& event)>;

struct ConnectionLimits {
  std::chrono::milliseconds replyLimit = std::chrono::seconds(15);
  std::chrono::milliseconds handshakeLimit = std::chrono::seconds(45);
  // Events that may be dropped wait here up to this many; the others go past the bound.
  std::size_t eventsCapacity = 8192;
  // Least time between two lines about dropped messages.
  std::chrono::milliseconds dropReportSpacing = std::chrono::seconds(1);
  // Receives the connection's own lines (messages dropped as unreadable, exceptions of
  // callbacks and of the I/O thread), each ending in a line feed, on the I/O thread. The
  // lines name no message content. Without it they are not shown anywhere.
  std::function<void(const std::string& line)> report;
  // Runs on the I/O thread, after the report, when an event handler (`handleOnReader`)
  // throws: the handlers are what supervises the pages, so their owner ends the run.
  // Must return promptly and must not call `call`.
  std::function<void(const util::Error& failure)> handlerFailed;
  // Runs on the connection's I/O thread before anything else there, for what only the
  // caller knows how to do to a thread (name it, for one).
  std::function<void()> onIoThreadStart;
};

class cdp {
 public:
  virtual ~cdp() = default;

  // Sends one command and waits for its reply: the raw "result" JSON text (empty when
  // absent), or an error (the browser's error object, "cdp: <method> 应答超时" with the
  // code std::errc::timed_out, "cdp: 连接已断开", "cdp: <method> 的应答无法解析: <why>",
  // or "cdp: 发送 <method> 失败: <why>"). Writing stops at the first write that fails:
  // its command, the ones queued behind it and every later one fail so, with that write's
  // error (and its system code) as the cause, and the connection is lost.
  // `params` nullopt sends no "params" member; an empty session id addresses the
  // browser itself. Safe from any number of threads; on the I/O thread (a handler or a
  // reply callback) it fails at once, since it would wait for itself.
  virtual util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params = {},
                                         std::string_view sessionId = {}) = 0;

  // Sends one command without waiting for its reply: the same frame, the same id
  // sequence and the same outcomes as `call`, handed to `onReply` exactly once, on the
  // connection's I/O thread and never on the caller's. Callbacks must return promptly and
  // must not call `call`, which would wait for the very thread running them (`send` is
  // fine). A callback still waiting when the last reference to the connection goes is
  // destroyed without running. With an empty `onReply` nothing waits for the reply at
  // all: it is dropped when it comes. Safe from any thread, the I/O thread included.
  virtual void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
                    ReplyHandler onReply) = 0;

  // From now on, events of exactly `method` go to `handler` on the I/O thread as the
  // reader reads them, in place of any queue: no copy, no queue, no thread crossing.
  // Events that nobody reads (a Network.requestWillBeSent that is no redirect hop) are
  // dropped before they reach a handler.
  // For work that never blocks (the handler may `send`, never `call`). Replaces the
  // method's earlier handler; an empty one routes the method as before again (owners hold
  // their handlers in a cdp::ReaderHandlers, which takes them back as it goes). Returns
  // once the change is in place: events read after it see it.
  virtual void handleOnReader(std::string method, EventHandler handler) = 0;

  // Fires once, when the connection is lost: when a read or a write on the socket failed
  // or the browser closed it, never for what a message holds. Stays fired. Callbacks
  // subscribed to it run on the connection's I/O thread: they must return promptly and
  // must not call `call`.
  virtual util::Signal& Dead() = 0;

  // The event queue, for the events that no handler takes (one consumer: the target
  // watcher). Never closed. The target and request events go past its bound rather than
  // being dropped or making the reader wait; the others are dropped when it is full.
  virtual util::BoundedQueue<cdpEvent>& events() = 0;
};

// Opens the WebSocket to the browser's DevTools address and starts the reader. The error
// names the address and the reason ("cdp: 连接 <address> 失败: <reason>"). Dropping the
// last reference stops the connection's I/O thread without closing the WebSocket
// properly; the client keeps its connection for the life of the process.
util::Result<std::shared_ptr<cdp>> dialCDP(std::string_view address, const ConnectionLimits& limits = {});

}  // namespace hxd::cdp
