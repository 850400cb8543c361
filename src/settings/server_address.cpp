#include "settings/server_address.hpp"

#include <algorithm>
#include <boost/url.hpp>
#include <optional>

#include "util/text.hpp"

namespace hxd::settings {
namespace {

namespace urls = boost::urls;

constexpr std::size_t maxAddressBytes = 2048;
constexpr std::string_view notHttpMessage = "地址须为 http/https URL，例如 https://desk.example.com";

// Addresses typed without a scheme get http:// only when they name this machine, so a
// remote server is never contacted in the clear by accident.
bool namesLoopback(std::string_view text) {
  if (text == "::1" || text == "[::1]" || text.starts_with("[::1]:") || text.starts_with("[::1]/")) return true;
  std::string_view host = text.substr(0, text.find_first_of("/:"));
  return host == "localhost" || host.starts_with("127.");
}

// Bytes that RFC 3986 does not allow raw in a path or query become escapes; existing
// escapes are kept, and the parser rejects a stray "%". Boost.URL cannot be told to keep
// "%" raw, so the text is escaped between them.
std::string escapeDisallowed(std::string_view s) {
  static constexpr auto allowed = urls::pchars + urls::grammar::lut_chars("/?");
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t percent = s.find('%', start);
    out += urls::encode(s.substr(start, percent - start), allowed);
    if (percent == std::string_view::npos) return out;
    out += '%';
    start = percent + 1;
  }
}

// Boost.URL only parses text that is already valid RFC 3986, but users type spaces and
// other characters that the standard wants escaped in a path or query. Those are escaped
// first; the scheme and authority are taken as written, so a bad host stays an error.
std::optional<urls::url> parseTyped(std::string_view text) {
  text = text.substr(0, text.find('#'));  // the fragment never reaches the server
  std::size_t authority = text.find("://");
  if (authority == std::string_view::npos) return std::nullopt;
  std::size_t pathStart = std::min(text.find_first_of("/?", authority + 3), text.size());
  // Boost 1.81 reads "h:80x" as port 80 followed by the path "x"; an authority that leaves
  // anything for the path is no authority.
  auto head = urls::parse_uri(text.substr(0, pathStart));
  if (!head || !head->encoded_path().empty()) return std::nullopt;
  std::string escaped = std::string(text.substr(0, pathStart)) + escapeDisallowed(text.substr(pathStart));
  auto whole = urls::parse_uri(escaped);  // a view into `escaped`
  if (!whole) return std::nullopt;
  urls::url u(*whole);
  u.normalize_scheme();
  return u;
}

// The browser reports URLs with the host in lower case and without a default or empty
// port, and the server origin is compared with those URLs as plain text: an address
// written otherwise would never match its own pages.
void canonicalizeAuthority(urls::url& u) {
  std::string host = util::toLower(u.encoded_host());  // lowering keeps valid escapes valid
  u.set_encoded_host(urls::make_pct_string_view(host).value());
  if (u.has_port() && (u.port().empty() || u.port_number() == urls::default_port(u.scheme_id()))) u.remove_port();
}

// White space at either end, including the full-width space (U+3000) that a Chinese input
// method leaves behind.
std::string_view trimTyped(std::string_view text) {
  constexpr std::string_view fullWidthSpace = "\u3000";
  for (;;) {
    std::string_view before = text;
    text = util::trimSpace(text);
    while (text.starts_with(fullWidthSpace)) text.remove_prefix(fullWidthSpace.size());
    while (text.ends_with(fullWidthSpace)) text.remove_suffix(fullWidthSpace.size());
    if (text.size() == before.size()) return text;
  }
}

}  // namespace

util::Result<std::string> normalizeTargetURL(std::string_view typed) {
  std::string text(trimTyped(typed));
  if (text.empty()) return util::fail("地址不能为空");
  if (text.find("://") == std::string::npos) text.insert(0, namesLoopback(text) ? "http://" : "https://");
  if (text.size() > maxAddressBytes) return util::fail("地址过长");

  auto u = parseTyped(text);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return util::fail(std::string(notHttpMessage));
  if (u->encoded_host().empty()) return util::fail("缺少主机名");
  canonicalizeAuthority(*u);
  // Escaping lengthens an address; the limit must hold for the address as saved too, or
  // the next start refuses what this one accepted.
  if (u->buffer().size() > maxAddressBytes) return util::fail("地址过长");
  return std::string(u->buffer());
}

std::string originOf(std::string_view address) {
  auto u = urls::parse_uri(address);
  if (!u || u->encoded_host().empty()) return {};
  return util::toLower(u->scheme()) + "://" + std::string(u->encoded_host_and_port());
}

std::string hostOf(std::string_view address) {
  auto u = urls::parse_uri(address);
  if (!u) return {};
  // The address part drops the port and the brackets of an IPv6 literal.
  return std::string(u->encoded_host_address());
}

int portOf(std::string_view address) {
  auto u = urls::parse_uri(address);
  return u ? u->port_number() : 0;
}

}  // namespace hxd::settings
