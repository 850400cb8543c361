/*
 * Plays the browser's end of a DevTools connection: a WebSocket server on a loopback port that
 * records each text it receives and sends back what the test's responder returns for it. One I/O
 * thread accepts clients and runs their sessions, and the latest client to finish its handshake is
 * the one that send, flood, drop and reset act on. Those calls post their work to that thread.
 * Recorded frames, the responder and the connection flags are shared with the test's threads under
 * one mutex, and the waiting methods sleep on its condition variable until a change is notified.
 */
#include "support/fake_browser.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hxd::test {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bj = boost::json;
using tcp = net::ip::tcp;

namespace {

// Never fails on bad input: a frame that is not a JSON object, or a field of the wrong type,
// leaves the defaults in place. The raw text is kept in `frame` either way, so a test can still
// inspect it.
FakeCommand decodeCommand(std::string frame) {
  FakeCommand c;
  boost::system::error_code ec;
  bj::value v = bj::parse(frame, ec);
  if (!ec && v.is_object()) {
    const bj::object& o = v.get_object();
    if (auto* id = o.if_contains("id"); id && id->is_int64()) c.id = id->get_int64();
    if (auto* m = o.if_contains("method"); m && m->is_string()) c.method = std::string(m->get_string());
    if (auto* p = o.if_contains("params")) c.params = bj::serialize(*p);
    if (auto* s = o.if_contains("sessionId"); s && s->is_string()) c.sessionId = std::string(s->get_string());
  }
  c.frame = std::move(frame);
  return c;
}

}  // namespace

struct FakeBrowser::Impl : std::enable_shared_from_this<FakeBrowser::Impl> {
  // One accepted client. Everything here runs on the fake's single I/O thread.
  struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket socket, Impl& owner) : ws(std::move(socket)), impl(owner) {}

    void start() {
      // The handler's shared pointer keeps the session alive while an operation is pending; once
      // none is and `current` has moved on, the session is destroyed.
      ws.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->ws.text(true);
        // Zero lifts Beast's limit on message size, so a large command is not refused here.
        self->ws.read_message_max(0);
        self->impl.attach(self);
        self->doRead();
      });
    }

    void doRead() {
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->impl.detach(self);
        std::string text = beast::buffers_to_string(self->buffer.data());
        self->buffer.consume(self->buffer.size());
        for (auto& frame : self->impl.received(std::move(text))) self->enqueue(std::move(frame), 1);
        // The flag is looked at after a read completes, so a read already pending when stopReading
        // is called still delivers one more frame, which is recorded and answered.
        if (self->impl.keepsReading()) self->doRead();
      });
    }

    void enqueue(std::string frame, std::size_t repeat) {
      if (repeat == 0) return;
      outbox.emplace_back(std::move(frame), repeat);
      // Beast allows one write at a time. A size of 1 means nothing was in flight, so the write
      // starts here; otherwise the running write's handler gets to this entry.
      if (outbox.size() == 1) doWrite();
    }

    void doWrite() {
      // The buffer refers to the front string itself, which stays put while others are appended to
      // the deque.
      ws.async_write(net::buffer(outbox.front().first), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
          self->outbox.clear();
          return;
        }
        // An entry queued with repeat 3 is written three times, counting 3, 2, 1, and leaves the
        // queue after the last.
        if (--self->outbox.front().second == 0) self->outbox.pop_front();
        if (!self->outbox.empty()) self->doWrite();
      });
    }

    // Without a close frame: a FIN, or with `abortive` a TCP reset.
    void end(bool abortive) {
      beast::error_code ignored;
      auto& socket = beast::get_lowest_layer(ws).socket();
      if (abortive) {
        // Lingering for zero seconds makes the close discard unsent data and send a reset instead
        // of a FIN.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
      } else {
        socket.shutdown(tcp::socket::shutdown_both, ignored);
      }
      socket.close(ignored);
    }

    websocket::stream<beast::tcp_stream> ws;
    Impl& impl;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::string, std::size_t>> outbox;
  };

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  // Read once here: the acceptor belongs to the I/O thread afterwards.
  const int port = acceptor.local_endpoint().port();
  std::thread thread;

  // I/O thread only.
  std::shared_ptr<Session> current;
  std::deque<std::pair<std::string, std::size_t>> early;  // sent before a client came

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::string> frames;
  Responder responder;
  bool connected = false;
  bool everConnected = false;
  bool reading = true;

  void doAccept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), *this)->start();
      doAccept();
    });
  }

  // A new client replaces the current one without closing it. Frames sent early go out first, in
  // order, and reading is switched on again, so an earlier stopReading does not carry over to this
  // client.
  void attach(const std::shared_ptr<Session>& session) {
    current = session;
    for (auto& [frame, repeat] : early) session->enqueue(std::move(frame), repeat);
    early.clear();
    {
      std::lock_guard lock(mu);
      connected = true;
      everConnected = true;
      reading = true;
    }
    changed.notify_all();
  }

  void detach(const std::shared_ptr<Session>& session) {
    // A replaced session may end later; its end must not mark the newer client as gone.
    if (current != session) return;
    current.reset();
    {
      std::lock_guard lock(mu);
      connected = false;
    }
    changed.notify_all();
  }

  bool keepsReading() const {
    std::lock_guard lock(mu);
    return reading;
  }

  std::vector<std::string> received(std::string text) {
    Responder answer;
    {
      std::lock_guard lock(mu);
      frames.push_back(text);
      // The responder is copied so that it runs without the lock. It may then call methods that
      // take `mu`, such as frames(), without deadlock.
      answer = responder;
    }
    changed.notify_all();
    if (!answer) return {};
    return answer(decodeCommand(std::move(text)));
  }

  void endCurrent(bool abortive) {
    net::post(ioc, [self = shared_from_this(), abortive] {
      if (self->current) self->current->end(abortive);
    });
  }

  void post(std::string frame, std::size_t repeat) {
    net::post(ioc, [self = shared_from_this(), frame = std::move(frame), repeat]() mutable {
      if (self->current) {
        self->current->enqueue(std::move(frame), repeat);
      } else {
        self->early.emplace_back(std::move(frame), repeat);
      }
    });
  }
};

FakeBrowser::FakeBrowser() : impl_(std::make_shared<Impl>()) {
  // The accept is queued before the thread starts, because run() returns at once when there is no
  // work.
  impl_->doAccept();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

FakeBrowser::~FakeBrowser() {
  // The sockets belong to the I/O thread, so they are closed there. The raw pointer stays valid
  // because the join below waits for the thread to finish.
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->current) impl->current->end(false);
    impl->current.reset();
    impl->ioc.stop();
  });
  impl_->thread.join();
}

int FakeBrowser::port() const { return impl_->port; }

std::string FakeBrowser::address() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/browser/fake";
}

void FakeBrowser::setResponder(Responder responder) {
  std::lock_guard lock(impl_->mu);
  impl_->responder = std::move(responder);
}

FakeBrowser::Responder FakeBrowser::emptyResults() {
  return [](const FakeCommand& c) { return std::vector<std::string>{reply(c)}; };
}

// `resultJson` is inserted as it stands and must be valid JSON, whereas the session id is
// serialised, which quotes and escapes it. Command 7 with no session and the result {} gives
// {"id":7,"result":{}}.
std::string FakeBrowser::reply(const FakeCommand& command, std::string_view resultJson) {
  std::string out = "{\"id\":" + std::to_string(command.id) + ",\"result\":" + std::string(resultJson);
  if (!command.sessionId.empty()) out += ",\"sessionId\":" + bj::serialize(bj::value(command.sessionId));
  return out + "}";
}

std::string FakeBrowser::event(std::string_view method, std::string_view paramsJson, std::string_view sessionId) {
  std::string out = "{\"method\":" + bj::serialize(bj::value(method)) + ",\"params\":" + std::string(paramsJson);
  if (!sessionId.empty()) out += ",\"sessionId\":" + bj::serialize(bj::value(sessionId));
  return out + "}";
}

void FakeBrowser::send(std::string frame) { impl_->post(std::move(frame), 1); }

// Queues one string with a count instead of `count` copies, so a large flood costs little memory.
// A count of 0 sends nothing to a connected client.
void FakeBrowser::flood(std::string frame, std::size_t count) { impl_->post(std::move(frame), count); }

void FakeBrowser::drop() { impl_->endCurrent(false); }

void FakeBrowser::reset() { impl_->endCurrent(true); }

void FakeBrowser::stopReading() {
  std::lock_guard lock(impl_->mu);
  impl_->reading = false;
}

std::vector<std::string> FakeBrowser::frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

std::vector<FakeCommand> FakeBrowser::commands() const {
  std::vector<FakeCommand> out;
  for (auto& f : frames()) out.push_back(decodeCommand(f));
  return out;
}

bool FakeBrowser::waitForFrames(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->frames.size() >= count; });
}

// Frames that arrived before the call count too, and the earliest match is returned. `seen`
// persists between wake-ups, so no frame is decoded twice in one call. The result is empty when
// `limit` passes first.
std::optional<FakeCommand> FakeBrowser::waitForCommand(std::string_view method, std::chrono::milliseconds limit) const {
  std::optional<FakeCommand> found;
  std::size_t seen = 0;
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait_for(lock, limit, [&] {
    for (; seen < impl_->frames.size(); ++seen) {
      FakeCommand c = decodeCommand(impl_->frames[seen]);
      if (c.method == method) {
        found = std::move(c);
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FakeBrowser::waitForClient(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->connected; });
}

bool FakeBrowser::waitForDisconnect(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Without everConnected this would be true before the first client had come.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->everConnected && !impl_->connected; });
}

}  // namespace hxd::test
