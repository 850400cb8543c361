/*
 * Routes three network events of prepared page sessions to the cookie bridge. The session table
 * hands out shared records under its lock, and each handler looks up the event's session first,
 * then decodes the parameters and passes both on. The lock covers only the lookup, not the
 * bridge's work.
 */
#include "supervise/network_events.hpp"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "supervise/decoded_params.hpp"

namespace hxd::supervise {

void PageSessionTable::open(const std::string& session) {
  auto page = std::make_shared<pageSession>();
  std::lock_guard lock(mu_);
  bySession_.insert_or_assign(session, std::move(page));
}

void PageSessionTable::close(const std::string& session) {
  std::lock_guard lock(mu_);
  bySession_.erase(session);
}

// The caller gets shared ownership, so a record stays alive through a handler even when close or
// open drops it from the table meanwhile.
std::shared_ptr<pageSession> PageSessionTable::find(std::string_view session) const {
  std::lock_guard lock(mu_);
  auto it = bySession_.find(session);
  return it == bySession_.end() ? nullptr : it->second;
}

namespace {

using Branch = void (*)(cdp::cdp&, std::string_view, pageSession&, const boost::json::value&);

struct Route {
  std::string_view method;
  Branch onEvent;
};

constexpr std::array<Route, 3> routes{{
    {"Network.requestWillBeSent", onRequestWillBeSent},
    {"Network.responseReceived", onResponseReceived},
    {"Network.responseReceivedExtraInfo", onResponseReceivedExtraInfo},
}};

}  // namespace

cdp::ReaderHandlers bridgeOnReader(cdp::cdp& connection, const PageSessionTable& pages) {
  cdp::ReaderHandlers handlers(connection);
  for (const Route& r : routes) {
    handlers.add(std::string(r.method), [&pages, r](cdp::cdp& c, const cdp::EventView& event) {
      auto page = pages.find(event.sessionId);
      // Sessions without a record leave here, before the cost of decoding their parameters.
      if (!page) return;
      DecodedParams params(event.params);
      if (params.value().is_null()) return;
      r.onEvent(c, event.sessionId, *page, params.value());
    });
  }
  return handlers;
}

boost::json::value networkBuffers() {
  return boost::json::object{{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}, {"maxPostDataSize", 0}};
}

}  // namespace hxd::supervise
