#include "cdp/routing.hpp"

#include <array>

namespace hxd::cdp {

lane laneOf(std::string_view method, std::string_view params) {
  // Sent for every request of every page, but read only for a redirect hop: the others
  // are dropped here, before a copy, a queue and a thread wake-up are spent on them. The
  // key appears literally (quote to quote) only as a key or a whole string value, so
  // nothing that is a hop is lost; a rare value of that text merely gets queued.
  if (method == "Network.requestWillBeSent") {
    return params.find("\"redirectResponse\"") == std::string_view::npos ? lane::none : lane::general;
  }
  // Request interception answers these and passes the target events on, so none may be lost.
  static constexpr std::array<std::string_view, 4> fetchMethods{"Fetch.requestPaused", "Fetch.authRequired",
                                                                "Target.attachedToTarget", "Target.targetDestroyed"};
  static constexpr std::array<std::string_view, 6> generalMethods{
      "Page.frameNavigated",      "Page.frameRequestedNavigation",     "Network.requestWillBeSent",
      "Network.responseReceived", "Network.responseReceivedExtraInfo", "Runtime.executionContextCreated"};
  for (std::string_view m : fetchMethods) {
    if (m == method) return lane::fetch;
  }
  for (std::string_view m : generalMethods) {
    if (m == method) return lane::general;
  }
  return lane::none;
}

}  // namespace hxd::cdp
