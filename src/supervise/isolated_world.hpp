#pragma once
// JavaScript worlds of a page that the page's own scripts cannot reach: what the client
// evaluates there to decide something sees the browser's `fetch`, `JSON` and `confirm`,
// whatever the page replaced in its own world.
#include <optional>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"

namespace hxd::supervise {

// The execution context of the world `name` in the top frame of the page on `session`.
// The browser keeps one world per name and frame, so asking again adds none; after the
// page navigates the same call gives the new document's. Nullopt when the page has no
// top frame to ask in or the browser refuses.
std::optional<long long> isolatedWorldOf(cdp::cdp& connection, const std::string& session, std::string_view name);

}  // namespace hxd::supervise
