#pragma once
// A Set-Cookie header value read the way RFC 6265 user agents read it, keeping only what
// the cookie bridge carries over to the browser.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hxd::supervise {

struct SetCookie {
  std::string name;
  std::string value;   // surrounding double quotes removed
  std::string path;    // as written; empty when absent
  std::string domain;  // as written, a leading dot included; empty when absent
  bool httpOnly = false;
  std::optional<std::chrono::sys_seconds> expires;  // only from a date this parser accepts
};

// nullopt when the name is not an RFC 2616 token or the value (inside optional double
// quotes) holds a byte outside printable ASCII, a double quote, a semicolon or a
// backslash. Attribute names are matched without regard to case; an attribute whose
// value holds such a byte is ignored.
std::optional<SetCookie> parseSetCookie(std::string_view header);

// "Mon, 02 Jan 2006 15:04:05 GMT" or "Mon, 02-Jan-2006 15:04:05 GMT"; the zone is a
// name of letters and counts as UTC. nullopt for anything else or an impossible date.
std::optional<std::chrono::sys_seconds> parseCookieDate(std::string_view text);

}  // namespace hxd::supervise
