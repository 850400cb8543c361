#pragma once
// What the test web desktop serves. One origin plays the hosted web desktop; a second
// loopback origin plays a foreign site (a sign-in provider, a proxied app's own site).
#include <mutex>
#include <string>
#include <vector>

#include "listener.hpp"

namespace hxd::testdesk {

struct Origins {
  std::string desktop;  // e.g. http://127.0.0.1:8081
  std::string foreign;
};

// Requests to /probe/... on either origin, as received.
class ProbeLog {
 public:
  void add(std::string site, std::string target, std::string referer);
  // JSON list of {"site","target","referer"} in arrival order.
  std::string json() const;

 private:
  mutable std::mutex mu_;
  struct Entry {
    std::string site, target, referer;
  };
  std::vector<Entry> entries_;
};

Response desktopRoute(const Request& req, const Origins& origins, ProbeLog& log);
Response foreignRoute(const Request& req, const Origins& origins, ProbeLog& log);

}  // namespace hxd::testdesk
