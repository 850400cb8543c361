#pragma once
// Loopback ports that refuse every connection for as long as the object lives: each is
// bound, so nothing else can take it, but never listened on. Stands for a server that is
// down, without the race of a port that was free a moment ago.
#include <memory>
#include <string>
#include <vector>

namespace hxd::test {

class RefusingPort {
 public:
  // `count` consecutive ports from port().
  explicit RefusingPort(int count = 1);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:<port>
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  int port_ = 0;
};

}  // namespace hxd::test
