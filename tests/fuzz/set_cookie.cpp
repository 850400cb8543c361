// The Set-Cookie lines that the cookie bridge reads come from any site a page loads
// from, so every byte of them is the site's to choose.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "supervise/set_cookie.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)hxd::supervise::parseSetCookie(line);
  // Dates are reached through "expires=" too, but directly the fuzzer explores them faster.
  (void)hxd::supervise::parseCookieDate(line);
  return 0;
}
