// Any URL: pages choose the URLs of their requests and responses, and whatever answers on
// the DevTools port chooses the address the client dials. A URL the reader accepts is
// split without losing or moving a byte, its origin reads back as itself, and where
// Boost.URL ends the authority where the reader does, the two agree on what is in it.
#include "util/url_parts.hpp"

#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/property.hpp"
#include "util/text.hpp"

using hxd::fuzz::require;

namespace {

std::string joined(const hxd::util::UrlParts& u, std::string_view writtenScheme) {
  std::string out = std::string(writtenScheme) + "://" + u.authority() + u.path;
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

std::string described(const hxd::util::UrlParts& u) {
  return "scheme " + u.scheme + ", host text " + u.hostText + ", host " + u.host + ", origin " + u.origin + ", path " +
         u.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto parts = hxd::util::readUrl(url);
  if (!parts) return 0;
  const hxd::util::UrlParts& u = *parts;
  const std::string detail = std::string(url) + "\n" + described(u);

  const std::string_view writtenScheme = url.substr(0, u.scheme.size());
  require(u.scheme == hxd::util::toLower(writtenScheme), "the scheme is the written one in lower case", detail);
  require(joined(u, writtenScheme) == url, "the parts put back together are the URL", detail);
  require(u.path.empty() || u.path.starts_with('/'), "the path begins where the authority ends", detail);
  const bool bracketed = u.host.starts_with('[') && u.host.ends_with(']');
  require(u.hostKind == hxd::util::HostKind::ipv6
              ? bracketed
              : !u.host.empty() && u.host.find_first_of("/?#@\\:[]") == std::string::npos,
          "a host holds nothing that ends it or an authority", detail);
  require(u.origin == u.scheme + "://" + u.hostAndPort(), "the origin is scheme, host and port", detail);

  auto again = hxd::util::readUrl(u.origin);
  require(again.has_value(), "an origin is a URL the reader accepts", detail);
  require(again->origin == u.origin && again->host == u.host && again->hostText == u.host && again->port == u.port,
          "an origin reads back as itself", detail + "\n" + again->origin);

  // Boost 1.81 ends the authority early only by leaving a path that does not begin with
  // "/" (boostorg/url#755); otherwise its split must be the reader's.
  auto boost = boost::urls::parse_uri(url);
  if (!boost || !(boost->encoded_path().empty() || boost->encoded_path().starts_with('/'))) return 0;
  require(boost->has_userinfo() == u.userinfo.has_value() && (!u.userinfo || boost->encoded_userinfo() == *u.userinfo),
          "user information agrees with Boost's", detail);
  require(boost->encoded_host() == u.hostText, "the host's text agrees with Boost's", detail);
  require(boost->has_port() == u.portText.has_value() && (!u.portText || boost->port() == *u.portText),
          "the port's text agrees with Boost's", detail);
  require(boost->encoded_path() == u.path, "the path agrees with Boost's", detail);
  require(boost->has_query() == u.query.has_value() && (!u.query || boost->encoded_query() == *u.query),
          "the query agrees with Boost's", detail);
  require(boost->has_fragment() == u.fragment.has_value() && (!u.fragment || boost->encoded_fragment() == *u.fragment),
          "the fragment agrees with Boost's", detail);
  require(boost->host_type() != boost::urls::host_type::ipv4 ||
              (u.hostKind == hxd::util::HostKind::ipv4 && u.host == boost->encoded_host()),
          "an address Boost reads as IPv4 is the same address", detail);
  return 0;
}
