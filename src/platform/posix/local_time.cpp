#include "platform/local_time.hpp"

#include <time.h>

namespace hxd::platform {

LocalTime localTime(std::time_t t) {
  // localtime_r, unlike localtime, need not look at TZ again.
  ::tzset();
  std::tm fields{};
  ::localtime_r(&t, &fields);
  LocalTime out;
  out.year = fields.tm_year + 1900;
  out.month = fields.tm_mon + 1;
  out.day = fields.tm_mday;
  out.hour = fields.tm_hour;
  out.minute = fields.tm_min;
  out.second = fields.tm_sec;
  out.utcOffsetSeconds = fields.tm_gmtoff;
  return out;
}

}  // namespace hxd::platform
