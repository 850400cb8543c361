#pragma once
// An HTTP server on 127.0.0.1 and a port chosen by the system that hands each
// connection to a script on a thread of its own. The script sees the request's target
// and headers and writes whatever it likes: a whole response, a head and part of a body, nothing
// for a while. One request per connection; the connection closes when the script
// returns. Stopping cuts every open connection and joins every thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hxd::test {

class ScriptedHttpServer {
 public:
  class Exchange {
   public:
    virtual ~Exchange() = default;
    virtual const std::string& target() const = 0;
    // The value of the request's header `name` (any letter case); empty when it has none.
    virtual std::string header(std::string_view name) const = 0;
    // False once the peer has gone.
    virtual bool write(std::string_view bytes) = 0;
    // Status line, Content-Length when `contentLength` is set, "Connection: close".
    virtual bool writeHead(int status, std::optional<std::size_t> contentLength) = 0;
    // A complete response, with or without its Content-Length.
    bool respond(int status, std::string_view body, bool announceLength = true) {
      return writeHead(status, announceLength ? std::optional<std::size_t>(body.size()) : std::nullopt) && write(body);
    }
    // Blocks until the peer closes the connection or the server stops.
    virtual void waitForPeerClose() = 0;
  };
  using Script = std::function<void(Exchange&)>;

  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hxd::test
