#include "cdp/routing.hpp"

#include <array>

namespace hxd::cdp {

lane laneOf(std::string_view method) {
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
