#pragma once
// Where an event goes when no handler takes it, by its exact method name; and which
// events nobody reads at all, whatever takes their method.
#include <string_view>

namespace hxd::cdp {

enum class Lane {
  kept,     // the event queue, past its bound: never dropped, never waited for
  general,  // the event queue; dropped when it is full
  none,     // dropped
};

Lane laneOf(std::string_view method);

// False for an event that its parameters show nobody reads. `params` is the event's raw
// parameter text.
bool worthReading(std::string_view method, std::string_view params);

}  // namespace hxd::cdp
