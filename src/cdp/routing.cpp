#include "cdp/routing.hpp"

#include <array>

namespace hxd::cdp {

Lane laneOf(std::string_view method) {
  // A lost one would leave a target unprepared or a request held for good. They are few
  // (one a target, one a request), and nothing the reader does may wait for the queue's
  // consumer, who may itself be waiting for a reply that only the reader can read.
  static constexpr std::array<std::string_view, 4> keptMethods{"Fetch.requestPaused", "Fetch.authRequired",
                                                               "Target.attachedToTarget", "Target.targetDestroyed"};
  static constexpr std::array<std::string_view, 6> generalMethods{
      "Page.frameNavigated",      "Page.frameRequestedNavigation",     "Network.requestWillBeSent",
      "Network.responseReceived", "Network.responseReceivedExtraInfo", "Runtime.executionContextCreated"};
  for (std::string_view m : keptMethods) {
    if (m == method) return Lane::kept;
  }
  for (std::string_view m : generalMethods) {
    if (m == method) return Lane::general;
  }
  return Lane::none;
}

bool worthReading(std::string_view method, std::string_view params) {
  // Sent for every request of every page, but read only for a redirect hop: the others
  // are dropped before a decode, a copy, a queue or a thread wake-up is spent on them.
  // The key appears literally (quote to quote) only as a key or a whole string value, so
  // nothing that is a hop is lost; a rare value of that text merely gets read.
  if (method == "Network.requestWillBeSent") return params.find("\"redirectResponse\"") != std::string_view::npos;
  return true;
}

}  // namespace hxd::cdp
