#include "supervise/network_events.hpp"

#include <array>
#include <boost/json/value.hpp>

#include "supervise/decoded_params.hpp"

namespace hxd::supervise {

void pageSessionTable::open(const std::string& session) {
  auto page = std::make_shared<pageSession>();
  std::lock_guard lock(mu_);
  bySession_.insert_or_assign(session, std::move(page));
}

void pageSessionTable::close(const std::string& session) {
  std::lock_guard lock(mu_);
  bySession_.erase(session);
}

std::shared_ptr<pageSession> pageSessionTable::find(std::string_view session) const {
  std::lock_guard lock(mu_);
  auto it = bySession_.find(session);
  return it == bySession_.end() ? nullptr : it->second;
}

namespace {

using branch = void (*)(cdp::cdp&, std::string_view, pageSession&, const boost::json::value&);

struct route {
  std::string_view method;
  branch onEvent;
};

constexpr std::array<route, 3> routes{{
    {"Network.requestWillBeSent", onRequestWillBeSent},
    {"Network.responseReceived", onResponseReceived},
    {"Network.responseReceivedExtraInfo", onResponseReceivedExtraInfo},
}};

}  // namespace

void bridgeOnReader(cdp::cdp& connection, const pageSessionTable& pages) {
  for (const route& r : routes) {
    connection.handleOnReader(std::string(r.method), [&pages, r](cdp::cdp& c, const cdp::eventView& event) {
      auto page = pages.find(event.SessionID);
      if (!page) return;
      decodedParams params(event.Params);
      if (params.value().is_null()) return;
      r.onEvent(c, event.SessionID, *page, params.value());
    });
  }
}

void stopBridging(cdp::cdp& connection) {
  for (const route& r : routes) connection.handleOnReader(std::string(r.method), {});
}

}  // namespace hxd::supervise
