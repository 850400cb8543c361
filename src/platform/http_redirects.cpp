#include "platform/http_redirects.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "util/url_parts.hpp"

namespace hxd::platform {
namespace urls = boost::urls;

bool redirectsMayUsePlainHttp(std::string_view url) {
  auto parsed = util::readUrl(url);
  return parsed && parsed->scheme == "http";
}

namespace {

// Whether `reference` begins with a scheme of its own ("https:", "mailto:").
bool hasScheme(std::string_view reference) {
  const std::size_t end = reference.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || reference[end] != ':') return false;
  const auto schemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  return std::ranges::all_of(reference.substr(0, end), schemeChar) && !(reference[0] >= '0' && reference[0] <= '9');
}

}  // namespace

std::optional<std::string> redirectTarget(std::string_view current, std::string_view location) {
  auto base = util::readUrl(current);
  if (!base) return std::nullopt;
  // Boost resolves paths as RFC 3986 says, but reads authorities as Boost 1.81 does
  // (util/url_parts.hpp): it resolves between stand-in authorities, and the real one,
  // the location's own or else the current one, is put back after.
  util::UrlParts where = *base;
  std::string standInReference(location);
  if (const bool ownScheme = hasScheme(location); ownScheme || location.starts_with("//")) {
    auto own = util::readUrl(ownScheme ? std::string(location) : base->scheme + ":" + standInReference);
    if (!own) return std::string(location.substr(0, location.find('#')));
    where = std::move(*own);
    standInReference = "//h" + where.target();
  }
  const std::string standInBaseText = "http://h" + base->target();  // the parsed view reads this text
  auto standInBase = urls::parse_uri(standInBaseText);
  auto standInRef = urls::parse_uri_reference(standInReference);
  urls::url resolved;
  if (!standInBase || !standInRef || !urls::resolve(*standInBase, *standInRef, resolved)) return std::nullopt;
  return where.scheme + "://" + where.authority() + std::string(resolved.encoded_target());
}

}  // namespace hxd::platform
