#include "platform/local_time.hpp"

#include <windows.h>

namespace hxd::platform {
namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
constexpr ULONGLONG ticksPerSecond = 10'000'000;
constexpr ULONGLONG unixEpochSeconds = 11'644'473'600;

ULONGLONG ticksOf(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

}  // namespace

LocalTime localTime(std::time_t t) {
  const ULONGLONG utcTicks = (static_cast<ULONGLONG>(t) + unixEpochSeconds) * ticksPerSecond;
  const FILETIME utcFile{static_cast<DWORD>(utcTicks), static_cast<DWORD>(utcTicks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return {};  // outside what Windows can name
  // The zone in force now, with this year's rules: the times shown are moments just
  // passed. (The Ex form, which knows older rules, is missing from Wine.) UTC when the
  // zone cannot be read.
  SYSTEMTIME local{};
  FILETIME localFile{};
  long offsetSeconds = 0;
  if (::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) && ::SystemTimeToFileTime(&local, &localFile)) {
    offsetSeconds = static_cast<long>((static_cast<long long>(ticksOf(localFile)) - static_cast<long long>(utcTicks)) /
                                      static_cast<long long>(ticksPerSecond));
  } else {
    local = utc;
  }
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offsetSeconds};
}

}  // namespace hxd::platform
