#pragma once
// A scriptable stand-in for the browser's DevTools WebSocket endpoint, in the test
// process: a WebSocket server on 127.0.0.1 and a port chosen by the system. It records
// every frame it receives, answers commands through a responder, and sends whatever
// frames a test asks for, in order. Stopped and joined when it goes out of scope.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hxd::test {

// One command as the fake received it. `params` is the compact JSON text of the
// "params" member, empty when absent.
struct FakeCommand {
  long long id = 0;
  std::string method;
  std::string params;
  std::string sessionId;
  std::string frame;  // the text frame exactly as received
};

class FakeBrowser {
 public:
  // Frames to send back for a received command, in order (possibly none). Runs on the
  // fake's own thread; it must not block.
  using Responder = std::function<std::vector<std::string>(const FakeCommand&)>;

  FakeBrowser();
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  int port() const;
  // ws://127.0.0.1:<port>/devtools/browser/fake
  std::string address() const;

  // Replaces the responder; the default sends nothing back.
  void setResponder(Responder responder);
  // A responder that answers every command with an empty result.
  static Responder emptyResults();

  // {"id":<id>,"result":<result>} with the command's session id when it has one.
  static std::string reply(const FakeCommand& command, std::string_view resultJson = "{}");
  // {"method":<method>,"params":<params>} with "sessionId" when not empty.
  static std::string event(std::string_view method, std::string_view paramsJson = "{}",
                           std::string_view sessionId = {});

  // Sends one text frame to the connected client (after any earlier ones).
  void send(std::string frame);
  // Sends the same frame `count` times without keeping `count` copies.
  void flood(std::string frame, std::size_t count);
  // Ends the connection as a browser that was killed would: no close frame.
  void drop();
  // The next frame to arrive is the last one read: later ones stay in the socket, as with
  // a browser that has stopped reading, so that the client's writes stall once the
  // socket's buffers are full. Only the next client reads again.
  void stopReading();
  // Ends the connection with a TCP reset and no close frame, as a browser that died with
  // frames unread would: a write the client has in flight fails at once.
  void reset();

  // Every frame received so far, oldest first, and the commands among them.
  std::vector<std::string> frames() const;
  std::vector<FakeCommand> commands() const;
  // True once at least `count` frames have arrived within `limit`.
  bool waitForFrames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The first received command with this method, waiting up to `limit` for it.
  std::optional<FakeCommand> waitForCommand(std::string_view method,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // True once a client has completed the WebSocket handshake within `limit`.
  bool waitForClient(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // True once the connected client's connection has ended within `limit`.
  bool waitForDisconnect(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace hxd::test
