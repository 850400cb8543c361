/*
 * Splits a debugging address with the shared URL reader and copies out the pieces a WebSocket
 * handshake needs.
 */
#include "cdp/ws_address.hpp"

#include "util/format.hpp"
#include "util/url_parts.hpp"

namespace hxd::cdp {

util::Result<WsAddress> parseWsAddress(std::string_view address) {
  auto u = util::readUrl(address);
  // This case must come before the general one, which would also catch it.
  if (!u && u.error().text == util::urlWithoutHost) {
    return util::fail(util::format("cdp: 调试地址 %s 缺少主机", address));
  }
  if (!u) return util::fail(util::format("cdp: 无效的调试地址 %s: %s", address, u.error().text));
  if (u->scheme != "ws") return util::fail(util::format("cdp: 不支持的调试地址 %s（需要 ws://）", address));
  WsAddress out;
  out.host = std::string(u->hostAddress());
  out.port = std::to_string(u->port);
  out.hostHeader = u->hostText;
  if (u->portText) out.hostHeader.append(":").append(*u->portText);
  out.target = u->target();
  return out;
}

}  // namespace hxd::cdp
