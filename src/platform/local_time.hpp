#pragma once
// The wall-clock time in the zone the user's system is set to.
#include <ctime>

namespace hxd::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  // How far the zone is ahead of UTC at that moment (negative west of Greenwich).
  long utcOffsetSeconds = 0;
};

// `t` in the local zone. On Windows that is the zone set in the system: a TZ variable
// there (Cygwin and MSYS shells export one) is in a syntax the C runtime misreads.
LocalTime localTime(std::time_t t);

}  // namespace hxd::platform
