#include "supervise/devtools_request.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "util/text.hpp"

namespace hxd::supervise {
namespace urls = boost::urls;

namespace {

bool reachesLoopbackV4(const urls::ipv4_address::bytes_type& b) {
  const bool loopback = b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1;
  const bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  return loopback || unspecified;
}

bool reachesLoopback(const urls::url_view& u) {
  switch (u.host_type()) {
    case urls::host_type::ipv4:
      return reachesLoopbackV4(u.host_ipv4_address().to_bytes());
    case urls::host_type::ipv6: {
      const urls::ipv6_address a = u.host_ipv6_address();
      if (a.is_loopback() || a.is_unspecified()) return true;
      if (!a.is_v4_mapped()) return false;
      const auto b = a.to_bytes();
      return reachesLoopbackV4({b[12], b[13], b[14], b[15]});
    }
    case urls::host_type::name: {
      std::string name = util::toLower(u.host());
      if (name.ends_with('.')) name.pop_back();
      return name == "localhost" || name.ends_with(".localhost");
    }
    default:
      return false;
  }
}

}  // namespace

bool aimsAtDevtools(std::string_view url, int debugPort) {
  auto parsed = urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  const urls::url_view& u = *parsed;
  const int port = u.has_port() && !u.port().empty() ? u.port_number() : urls::default_port(u.scheme_id());
  return port == debugPort && reachesLoopback(u);
}

}  // namespace hxd::supervise
