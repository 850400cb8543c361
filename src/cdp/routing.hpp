#pragma once
// Which queue an event goes to, by its exact method name.
#include <string_view>

namespace hxd::cdp {

enum class lane {
  fetch,    // the fetch queue; the reader waits for room
  general,  // the general queue; dropped when it is full
  none,     // dropped
};

lane laneOf(std::string_view method);

}  // namespace hxd::cdp
