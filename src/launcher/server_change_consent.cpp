/*
 * Decides whether a server change may go ahead, holding the caller until the question is settled;
 * a window that is not ready counts as a refusal.
 */
#include "launcher/server_change_consent.hpp"

#include "util/format.hpp"

namespace hxd::launcher {

util::Status ServerChangeConsent::ask(const std::string& address) {
  if (ownPages_.onlyOwnSoFar()) return {};
  std::unique_lock one(asking_, std::try_to_lock);
  if (!one) return util::fail("已有一个切换服务器的请求在等待确认");
  auto connection = holder_.get();
  const std::string session = window_.get();
  if (!connection || session.empty()) return util::fail("主窗口尚未就绪，无法确认切换服务器");
  auto accepted = supervise::askInPage(
      *connection, session,
      util::format("切换到服务器 %s？\n\n如果这不是你刚刚在设置页上的选择，请点“取消”。", address), timing_);
  // The result has two layers: an error means the question could not be settled, while false means
  // the user declined.
  if (!accepted) return util::fail(util::wrap("无法确认切换服务器: %w", accepted.error()));
  if (!*accepted) return util::fail("用户未同意切换服务器");
  return {};
}

}  // namespace hxd::launcher
