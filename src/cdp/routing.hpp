#pragma once
// Which queue an event goes to, by its exact method name (and, for the one event sent for
// every request, by whether it is worth queueing at all).
#include <string_view>

namespace hxd::cdp {

enum class lane {
  fetch,    // the fetch queue; the reader waits for room
  general,  // the general queue; dropped when it is full
  none,     // dropped
};

// `params` is the event's raw parameter text.
lane laneOf(std::string_view method, std::string_view params);

}  // namespace hxd::cdp
