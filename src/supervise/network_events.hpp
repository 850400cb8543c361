#pragma once
// The cookie bridge's network events, handled on the connection's reader: they come for
// every request of every page, and a thread crossing for each would cost more than the
// bookkeeping it carries.
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "cdp/reader_handler.hpp"
#include "supervise/cookie_bridge.hpp"

namespace hxd::supervise {

// The cookie records of the prepared page sessions: opened and closed by the watcher,
// looked up by the handlers on the reader.
class PageSessionTable {
 public:
  // A fresh record for `session`, replacing any earlier one.
  void open(const std::string& session);
  void close(const std::string& session);
  // Null when the session has no record.
  std::shared_ptr<pageSession> find(std::string_view session) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<pageSession>, std::less<>> bySession_;
};

// From now on until the returned handlers go, Network.requestWillBeSent (which the
// connection hands on only for redirect hops), Network.responseReceived and
// Network.responseReceivedExtraInfo of the sessions in `pages` reach the cookie bridge on
// the connection's reader; those of other sessions are ignored. Returns once the handlers
// are in place; `pages` must outlive them.
[[nodiscard]] cdp::ReaderHandlers bridgeOnReader(cdp::cdp& connection, const PageSessionTable& pages);

// The parameters of Network.enable. Nothing here reads a response body or the body of a
// request, so the session keeps no copy of either for the connection: by default it copies
// every response into a buffer of many megabytes.
boost::json::value networkBuffers();

}  // namespace hxd::supervise
