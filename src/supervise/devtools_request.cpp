/*
 * Decides from the URL text alone, with no name lookup, whether a request would land on a given
 * port of this machine: the port is compared first, then the host according to its kind.
 */
#include "supervise/devtools_request.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "util/url_parts.hpp"

namespace hxd::supervise {
namespace urls = boost::urls;

namespace {

// Addresses in the browser's own form, so that each has one spelling.
bool reachesLoopbackV4(std::string_view address) { return address == "127.0.0.1" || address == "0.0.0.0"; }

bool reachesLoopback(const util::UrlParts& u) {
  switch (u.hostKind) {
    case util::HostKind::ipv4:
      return reachesLoopbackV4(u.host);
    case util::HostKind::ipv6: {
      auto parsed = urls::parse_ipv6_address(u.hostAddress());
      if (!parsed) return false;
      const urls::ipv6_address& a = *parsed;
      if (a.is_loopback() || a.is_unspecified()) return true;
      if (!a.is_v4_mapped()) return false;
      const auto b = a.to_bytes();
      return reachesLoopbackV4(urls::ipv4_address({b[12], b[13], b[14], b[15]}).to_string());
    }
    case util::HostKind::name: {
      std::string_view name = u.host;
      // One trailing dot only marks the name as fully qualified, so "localhost." counts as
      // "localhost".
      if (name.ends_with('.')) name.remove_suffix(1);
      return name == "localhost" || name.ends_with(".localhost");
    }
  }
  return false;
}

}  // namespace

bool aimsAtDevtools(std::string_view url, int debugPort) {
  auto parsed = util::readUrl(url);
  return parsed && parsed->port == debugPort && reachesLoopback(*parsed);
}

}  // namespace hxd::supervise
