#include "cdp/ws_address.hpp"

#include <boost/url/parse.hpp>

#include "util/format.hpp"

namespace hxd::cdp {

util::Result<WsAddress> parseWsAddress(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return util::fail(util::format("cdp: 无效的调试地址 %s: %s", address, parsed.error().message()));
  const boost::urls::url_view& u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::ws) {
    return util::fail(util::format("cdp: 不支持的调试地址 %s（需要 ws://）", address));
  }
  if (u.encoded_host().empty()) return util::fail(util::format("cdp: 调试地址 %s 缺少主机", address));
  WsAddress out;
  out.host = u.host_address();
  out.port = u.has_port() ? std::string(u.port()) : "80";
  out.hostHeader = std::string(u.encoded_host_and_port());
  out.target = std::string(u.encoded_target());
  if (out.target.empty()) out.target = "/";
  return out;
}

}  // namespace hxd::cdp
