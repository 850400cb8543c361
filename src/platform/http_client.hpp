#pragma once
// HTTP GET as the client needs it: a time limit for the whole exchange, a limit on
// stalls, redirects followed, the proxy the caller names (never for loopback
// addresses), TLS verified against the system's trust store, and the body handed to
// the caller piece by piece so that nothing large is ever held in memory.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

// The proxies an exchange goes through; empty stands for none.
struct ProxySettings {
  std::string http;   // for http addresses, as a URL ("http://proxy:3128") or "host:port"
  std::string https;  // for https addresses
  // Hosts reached directly: a comma-separated list of names, domains (".example.com"
  // or "example.com" covers its subdomains) and addresses, or "*" for every host.
  std::string noProxy;
  bool operator==(const ProxySettings&) const = default;
};

// Gives the value of one environment variable, nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxies the environment names (http_proxy, https_proxy, no_proxy and the other
// spellings the platform's own HTTP tools heed), read through `lookup`. The client reads
// them once at start-up, from the process environment; nothing else in it looks at
// these variables.
ProxySettings proxiesFrom(const EnvironmentLookup& lookup);

struct HttpGet {
  std::string url;
  // Limit for the whole exchange: connecting, redirects, head and body. Zero: none.
  std::chrono::milliseconds timeout{0};
  // Ends the exchange when no byte has arrived for this long (connecting included).
  // Zero: none. Checked about once a second, so it ends up to a second late.
  std::chrono::milliseconds stallLimit{0};
  // Largest piece handed to `onBody`.
  std::size_t chunkSize = 65536;
  ProxySettings proxies;
};

struct HttpHead {
  int status = 0;
  // The body length the server announced; -1 when it announced none.
  std::int64_t contentLength = -1;
};

struct HttpHandlers {
  // Called once with the head of the final response (after redirects), before any
  // piece of the body. Returning false ends the exchange without reading the body.
  std::function<bool(const HttpHead&)> onHead;
  // Called for each received piece of the body (never empty, at most `chunkSize`
  // bytes). Returning false ends the exchange at once; that is not an error.
  std::function<bool(std::string_view)> onBody;
};

// An exchange whose response head arrived.
struct HttpExchange {
  HttpHead head;
  // Success when the body ended or a handler ended the exchange; otherwise why
  // receiving the body failed (connection lost, time limit, stall).
  util::Status body;
};

// Sends a GET request for `request.url`. Fails, with a text of the form
// `Get "<url>": <cause>`, when no response head arrived: an unusable address, a
// connection or TLS failure, too many redirects, the time limit or a stall.
util::Result<HttpExchange> httpGet(const HttpGet& request, const HttpHandlers& handlers);

}  // namespace hxd::platform
