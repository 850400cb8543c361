#include "settings/server_address.hpp"

#include <algorithm>
#include <boost/url.hpp>

#include "util/text.hpp"
#include "util/url_parts.hpp"

namespace hxd::settings {
namespace {

namespace urls = boost::urls;

constexpr std::size_t maxAddressBytes = 2048;
constexpr std::string_view notHttpMessage = "地址须为 http/https URL，例如 https://desk.example.com";

// Addresses typed without a scheme get http:// only when they name this machine, so a
// remote server is never contacted in the clear by accident: by its name exactly as
// written, or by a loopback address ("127.0.0.1.example" is a name, and somebody else's).
bool namesLoopback(std::string_view text) {
  auto head = util::readUrl("http://" + std::string(text.substr(0, text.find_first_of("/?#"))));
  if (!head) return false;
  return head->hostText == "localhost" || head->host == "[::1]" ||
         (head->hostKind == util::HostKind::ipv4 && head->host.starts_with("127."));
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

  text.resize(std::min(text.find('#'), text.size()));  // the fragment never reaches the server
  const std::size_t authority = text.find("://");
  const std::string scheme = util::toLower(text.substr(0, authority));
  if (scheme != "http" && scheme != "https") return util::fail(std::string(notHttpMessage));
  // Users type spaces and other characters that a path or query wants escaped; those are
  // escaped. The authority is read as the browser reads it, so a bad host stays an error.
  const std::size_t pathStart = std::min(text.find_first_of("/?", authority + 3), text.size());
  auto head = util::readUrl(std::string_view(text).substr(0, pathStart));
  if (!head) return util::fail(head.error().text == util::urlWithoutHost ? "缺少主机名" : std::string(notHttpMessage));
  // The browser reports URLs with scheme and host in its own form and without a default
  // or empty port, and the server origin is compared with those URLs: an address written
  // otherwise would never match its own pages.
  std::string address = head->scheme + "://";
  if (head->userinfo) address += *head->userinfo + '@';
  address += head->hostAndPort();
  address += escapeDisallowed(std::string_view(text).substr(pathStart));
  if (!urls::parse_uri(address)) return util::fail(std::string(notHttpMessage));
  // Escaping lengthens an address; the limit must hold for the address as saved too, or
  // the next start refuses what this one accepted.
  if (address.size() > maxAddressBytes) return util::fail("地址过长");
  return address;
}

std::string originOf(std::string_view address) {
  auto u = util::readUrl(address);
  return u ? u->origin : std::string();
}

std::string hostOf(std::string_view address) {
  auto u = util::readUrl(address);
  return u ? std::string(u->hostAddress()) : std::string();
}

int portOf(std::string_view address) {
  auto u = util::readUrl(address);
  return u && u->portWritten() ? u->port : 0;
}

}  // namespace hxd::settings
