/*
 * Compares request headers with the service's own address: first the host a request names, then
 * the page it came from, whose expected origin is built from that already accepted Host header.
 */
#include "settings/request_guard.hpp"

#include "util/text.hpp"
#include "util/url_parts.hpp"

namespace hxd::settings {
namespace http = boost::beast::http;

bool addressedToService(const HttpRequest& req, std::string_view address) {
  auto own = util::readUrl(address);
  if (!own || req.count(http::field::host) != 1) return false;
  const std::string ownHost = own->hostAndPort();
  const std::string_view port = std::string_view(ownHost).substr(own->host.size());  // ":<port>"
  std::string_view value = req[http::field::host];
  if (value == ownHost) return true;
  // For port text ":8080" the size must be 9 + 5 = 14, so nothing fits between "localhost" and the
  // port.
  return value.size() == 9 + port.size() && util::startsWithFold(value, "localhost") && value.ends_with(port);
}

bool fromServicePage(const HttpRequest& req) {
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    // The Host header was checked already, so this is a same-origin test.
    if (!util::equalFold(origin->value(), "http://" + std::string(req[http::field::host]))) return false;
  }
  if (auto site = req.find("Sec-Fetch-Site"); site != req.end()) {
    if (site->value() != "same-origin" && site->value() != "none") return false;
  }
  return true;
}

}  // namespace hxd::settings
