#pragma once
// A proxy on 127.0.0.1 that asks for Basic credentials (407, `Proxy-Authenticate: Basic
// realm="t"`) until a request carries the ones it expects, and then stands in for the
// server: "via proxy" for a plain request, a tunnel for CONNECT that it closes as soon as
// it is established. It records what each request carried.
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_http_server.hpp"

namespace hxd::test {

class AuthProxy {
 public:
  struct Request {
    std::string target;
    std::string authorization;  // the Proxy-Authorization header; empty when none
  };

  // `authorization`: the whole header value the proxy accepts ("Basic dTpwQHNz").
  explicit AuthProxy(std::string authorization)
      : accepted_(std::move(authorization)), server_([this](ScriptedHttpServer::Exchange& ex) { serve(ex); }) {}

  int port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(ScriptedHttpServer::Exchange& ex) {
    const std::string authorization = ex.header("Proxy-Authorization");
    {
      std::lock_guard lock(mu_);
      requests_.push_back({ex.target(), authorization});
    }
    if (authorization != accepted_) {
      constexpr std::string_view refusal = "proxy credentials required";
      ex.write(
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\nContent-Length: " +
          std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" + std::string(refusal));
    } else if (ex.target().ends_with(":443")) {
      ex.write("HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      ex.respond(200, "via proxy");
    }
  }

  const std::string accepted_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  ScriptedHttpServer server_;  // last: it stops, joining its scripts, before the rest goes
};

}  // namespace hxd::test
