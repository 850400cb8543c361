#include "platform/proxy_address.hpp"

#include <boost/url/pct_string_view.hpp>

#include "util/format.hpp"
#include "util/url_parts.hpp"

namespace hxd::platform {
namespace {

std::string decoded(std::string_view text) {
  auto escaped = boost::urls::make_pct_string_view(text);
  return escaped ? escaped->decode() : std::string(text);
}

}  // namespace

ProxyAddress readProxyAddress(std::string_view proxy) {
  auto parsed = util::readUrl(proxy.find("://") == std::string_view::npos ? util::format("http://%s", proxy)
                                                                          : std::string(proxy));
  if (!parsed) {
    const std::size_t at = proxy.rfind('@');
    const std::string rest(at == std::string_view::npos ? proxy : proxy.substr(at + 1));
    return {.url = rest, .server = rest};
  }
  ProxyAddress address;
  address.server = parsed->portWritten() ? util::format("%s:%d", parsed->host, parsed->port) : parsed->host;
  address.url = util::format("%s://%s", parsed->scheme, address.server);
  if (parsed->userinfo) {
    // The first colon ends the user: a colon within it is written escaped.
    const std::string_view userinfo = *parsed->userinfo;
    const std::size_t colon = userinfo.find(':');
    address.user = decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) address.password = decoded(userinfo.substr(colon + 1));
  }
  return address;
}

util::Error proxyRefused(std::string_view server) {
  if (server.empty()) return util::Error("代理服务器拒绝了身份验证（407）");
  return util::Error(util::format("代理服务器 %s 拒绝了身份验证（407）", server));
}

}  // namespace hxd::platform
