#include "util/url_parts.hpp"

#include <algorithm>
#include <array>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/scheme.hpp>
#include <cstdint>

#include "util/text.hpp"

namespace hxd::util {
namespace urls = boost::urls;

namespace {

// What a host may hold once its escapes are decoded. The browser allows a few more
// characters in names; none of them appears in a name that resolves.
constexpr auto nameChars = urls::unreserved_chars + urls::sub_delim_chars;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int digitValue(char c, int radix) {
  int v = 36;
  if (isDigit(c)) v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < radix ? v : -1;
}

// A number as the browser reads each part of an IPv4 address: "0x" hexadecimal, a
// leading "0" octal, decimal otherwise. Numbers past 32 bits stop growing: they are
// refused all the same.
std::optional<std::uint64_t> ipv4Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = digitValue(c, radix);
    if (d < 0) return std::nullopt;
    value = value > 0xFFFFFFFFu ? value : value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return value;
}

// Whether the browser takes `host` for an IPv4 address: when its last label (a single
// trailing dot aside) is a number. "1.2.3.4.example" is a name; "example.1" is an
// address, and an invalid one.
bool endsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && std::ranges::all_of(last, isDigit)) return true;
  if (!last.starts_with("0x") && !last.starts_with("0X")) return false;
  return std::ranges::all_of(last.substr(2), [](char c) { return digitValue(c, 16) >= 0; });
}

// `host` as the browser reads an IPv4 address: one to four numbers, the last filling
// the bytes the others leave ("127.1" is 127.0.0.1), in dotted decimal.
std::optional<std::string> readIpv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    if (count == numbers.size()) return std::nullopt;
    auto n = ipv4Number(host.substr(start, dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = numbers[count - 1];
  if (address >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// An IPv6 address as the browser writes it: lower-case hexadecimal pieces without
// leading zeros, the first longest run of two or more zero pieces as "::", and no
// dotted tail (::ffff:7f00:1, where RFC 5952 would write ::ffff:127.0.0.1).
std::string ipv6Text(const urls::ipv6_address& address) {
  const auto bytes = address.to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  std::size_t compress = pieces.size(), longest = 1;
  for (std::size_t i = 0; i < pieces.size();) {
    std::size_t run = 0;
    while (i + run < pieces.size() && pieces[i + run] == 0) ++run;
    if (run > longest) {
      compress = i;
      longest = run;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xF;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += hex[digit];
    }
    if (i + 1 != pieces.size()) out += ':';
  }
  out += ']';
  return out;
}

Status readHost(UrlParts& parts) {
  const std::string_view text = parts.hostText;
  if (text.starts_with('[')) {
    auto address = urls::parse_ipv6_address(text.substr(1, text.size() - 2));
    if (!text.ends_with(']') || !address) return fail("URL has an invalid IPv6 address");
    parts.host = ipv6Text(*address);
    parts.hostKind = HostKind::ipv6;
    return {};
  }
  if (!std::ranges::all_of(text, [](char c) { return c == '%' || nameChars(c); })) {
    return fail("URL has an invalid host");
  }
  auto escaped = urls::make_pct_string_view(text);
  if (!escaped) return fail("URL has an invalid escape in its host");
  const std::string decoded = escaped->decode();
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("URL has a host that needs international mapping");
    if (!nameChars(c)) return fail("URL has an invalid host");
  }
  parts.host = toLower(decoded);
  if (!endsInNumber(parts.host)) {
    parts.hostKind = HostKind::name;
    return {};
  }
  auto address = readIpv4(parts.host);
  if (!address) return fail("URL has an invalid IPv4 address");
  parts.host = std::move(*address);
  parts.hostKind = HostKind::ipv4;
  return {};
}

// The port's text, read as the browser reads it: digits only, leading zeros allowed, at
// most 65535; nothing names none.
Status readPort(UrlParts& parts, int defaultPort) {
  parts.port = defaultPort;
  if (!parts.portWritten()) return {};
  std::uint32_t value = 0;
  for (char c : *parts.portText) {
    if (!isDigit(c)) return fail("URL has an invalid port");
    value = value > 65535 ? value : value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return fail("URL has an invalid port");
  parts.port = static_cast<int>(value);
  return {};
}

}  // namespace

std::string UrlParts::hostAndPort() const { return origin.substr(scheme.size() + 3); }

std::string_view UrlParts::hostAddress() const {
  std::string_view h = host;
  return hostKind == HostKind::ipv6 ? h.substr(1, h.size() - 2) : h;
}

std::string UrlParts::authority() const {
  std::string out = userinfo ? *userinfo + '@' : std::string();
  out += hostText;
  if (portText) out.append(":").append(*portText);
  return out;
}

std::string UrlParts::target() const {
  std::string out = path.empty() ? std::string("/") : path;
  if (query) out.append("?").append(*query);
  return out;
}

Result<UrlParts> readUrl(std::string_view url) {
  // The browser escapes or strips all of these before it reports a URL; text that still
  // holds them is no URL it would report, and would not be one on a request line.
  if (!std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7F; })) {
    return fail("URL has a blank, a control or a byte outside ASCII");
  }
  const std::size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon);
  const auto schemeChar = [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; };
  if (colon == std::string_view::npos || scheme.empty() || !isAlpha(scheme[0]) ||
      !std::ranges::all_of(scheme, schemeChar)) {
    return fail("URL has no scheme");
  }
  if (url.substr(colon + 1, 2) != "//") return fail("URL has no authority");

  const std::size_t authorityStart = colon + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#\\", authorityStart), url.size());
  if (authorityEnd < url.size() && url[authorityEnd] == '\\') {
    // The browser ends the authority at a backslash; RFC 3986 readers carry on past it.
    return fail("URL has a backslash in its authority");
  }
  std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);

  UrlParts parts;
  parts.scheme = toLower(scheme);
  // The last "@" ends the user information, as in the browser: what comes before it never
  // names the host, however much it looks like one.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // An IPv6 address holds colons of its own; the port's colon comes after its "]".
  const std::size_t hostEnd =
      authority.starts_with('[') ? std::min(authority.find(']'), authority.size() - 1) + 1 : authority.find(':');
  parts.hostText = std::string(authority.substr(0, hostEnd));
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') return fail("URL has an invalid host");
    parts.portText = std::string(authority.substr(hostEnd + 1));
  }
  const int defaultPort = urls::default_port(urls::string_to_scheme(parts.scheme));
  if (auto port = readPort(parts, defaultPort); !port) return std::unexpected(port.error());
  if (parts.hostText.empty()) return fail(std::string(urlWithoutHost));
  if (auto host = readHost(parts); !host) return std::unexpected(host.error());

  parts.origin = parts.scheme + "://" + parts.host;
  if (parts.portWritten() && parts.port != defaultPort) parts.origin += ":" + std::to_string(parts.port);

  std::string_view rest = url.substr(authorityEnd);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

}  // namespace hxd::util
