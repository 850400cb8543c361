/*
 * Turns the window's current session and target ids into two DevTools calls, the second made only
 * if the first succeeds.
 */
#include "launcher/bring_to_front.hpp"

#include <boost/json/object.hpp>

#include "settings/settings_handler.hpp"

namespace hxd::launcher {

util::Status bringToFront(const ConnectionHolder& holder, const supervise::mainWindow& window) {
  auto connection = holder.get();
  // Copied once, so the check below and the calls use the same ids.
  const std::string session = window.get();
  const std::string target = window.targetId();
  if (!connection || session.empty() || target.empty()) return util::fail(std::string(settings::noMainWindowText));
  HXD_TRY(connection->call("Target.activateTarget", boost::json::object{{"targetId", target}}));
  HXD_TRY(connection->call("Page.bringToFront", std::nullopt, session));
  return {};
}

}  // namespace hxd::launcher
