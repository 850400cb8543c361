// What a user types (or a page posts to the settings service) as the server address.
// A normalised address is saved and normalised again at the next start, so it must
// normalise to itself, and it must have an origin for pages to be compared with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/property.hpp"
#include "settings/server_address.hpp"

using hxd::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  (void)hxd::settings::originOf(typed);
  (void)hxd::settings::hostOf(typed);
  auto address = hxd::settings::normalizeTargetURL(typed);
  if (!address) return 0;
  auto again = hxd::settings::normalizeTargetURL(*address);
  require(again.has_value(), "a normalised address is accepted again", *address);
  require(*again == *address, "a normalised address normalises to itself", *address + "\n" + *again);
  require(!hxd::settings::originOf(*address).empty(), "a normalised address has an origin", *address);
  return 0;
}
