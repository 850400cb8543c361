#pragma once
// Where a URL leads, read as the browser reads it: scheme, host and port, and the origin
// they make. Every part of the client that takes one of these from a URL takes it from
// here, so that none of them can disagree with the browser, or with each other, about
// which site a URL names.
//
// Boost.URL 1.81 ends a host that begins with an IPv4 address at that address
// ("http://1.2.3.4.example/x" is 1.2.3.4 with the path ".example/x", boostorg/url#755),
// where the browser reads the domain 1.2.3.4.example. So the authority ends here where
// the browser ends it, at the first "/", "?" or "#", and the host within it is read by
// the browser's rules: an IPv4 address only when the whole host is one, written in any of
// the forms the browser takes ("0x7f.1" is 127.0.0.1); a name otherwise, in lower case.
//
// What the browser would read differently is refused rather than guessed at: hosts that
// need international-name mapping, an empty host (the browser would take one from the
// path), a backslash before the path (the browser's slash, the standard's error), and
// text it would escape or strip (blanks, controls, bytes outside ASCII). Every scheme is
// read as the browser reads http, https, ws and wss, the ones the client asks about.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::util {

enum class HostKind { name, ipv4, ipv6 };

struct UrlParts {
  std::string scheme;                   // lower case, without ":"
  std::optional<std::string> userinfo;  // as written, without its "@"
  std::string hostText;                 // the host as written
  std::optional<std::string> portText;  // as written after ":", perhaps empty; nullopt without ":"
  // The host as the browser serialises it: a name in lower case with its escapes decoded,
  // an IPv4 address in dotted decimal, or an IPv6 address in brackets in its shortest form.
  std::string host;
  HostKind hostKind = HostKind::name;
  int port = 0;                         // the written port, else the scheme's default; 0 when it has neither
  std::string origin;                   // scheme "://" host, and ":" port unless it is the scheme's default
  std::string path;                     // as written: empty or beginning with "/"
  std::optional<std::string> query;     // as written, without "?"
  std::optional<std::string> fragment;  // as written, without "#"

  // Whether the URL names its port (an empty one names none).
  bool portWritten() const { return portText && !portText->empty(); }
  // host, and ":" port unless it is the scheme's default: the Host header the browser sends.
  std::string hostAndPort() const;
  // The host without the brackets of an IPv6 address: what a resolver takes.
  std::string_view hostAddress() const;
  // User information, host and port as written.
  std::string authority() const;
  // Path and query as a request line names them: "/" for an empty path, no fragment.
  std::string target() const;
};

// The error text of readUrl for a URL whose authority has no host, for callers that say so
// in their own words.
inline constexpr std::string_view urlWithoutHost = "URL has no host";

// The parts of `url`, which must be absolute with an authority (scheme "://" ...).
Result<UrlParts> readUrl(std::string_view url);

}  // namespace hxd::util
