#include "supervise/worker_guard.hpp"

#include <boost/json.hpp>

#include "supervise/network_events.hpp"

namespace hxd::supervise {
namespace bj = boost::json;

namespace {

// Sent when a worker that stopped (a service worker does whenever it idles) starts again
// under the same session.
constexpr std::string_view restartedMethod = "Inspector.targetReloadedAfterCrash";

}  // namespace

bool runsApartFromPages(std::string_view type) { return type == "shared_worker" || type == "service_worker"; }

WorkerGuard::WorkerGuard(cdp::cdp& connection, int debugPort)
    // The worker's own side matches each request's URL against the pattern, with "*" for
    // any text: the port with its colon and the slash that ends the authority.
    : connection_(connection), blockedPattern_("*:" + std::to_string(debugPort) + "/*"), handlers_(connection) {
  handlers_.add(std::string(restartedMethod),
                             [admitted = admitted_](cdp::cdp& c, const cdp::EventView& event) {
                               {
                                 std::lock_guard lock(admitted->mu);
                                 if (!admitted->targetBySession.contains(event.sessionId)) return;
                               }
                               c.send("Runtime.runIfWaitingForDebugger", std::nullopt, event.sessionId, {});
                             });
}

util::Result<void> WorkerGuard::admit(const std::string& session, const std::string& target) {
  // The refusal needs the domain on.
  if (auto on = connection_.call("Network.enable", networkBuffers(), session); !on)
    return std::unexpected(on.error());
  if (auto blocked =
          connection_.call("Network.setBlockedURLs", bj::object{{"urls", bj::array{blockedPattern_}}}, session);
      !blocked) {
    return std::unexpected(blocked.error());
  }
  {
    std::lock_guard lock(admitted_->mu);
    admitted_->targetBySession[session] = target;
  }
  connection_.send("Runtime.runIfWaitingForDebugger", std::nullopt, session, {});
  return {};
}

void WorkerGuard::forget(std::string_view target) {
  std::lock_guard lock(admitted_->mu);
  std::erase_if(admitted_->targetBySession, [&](const auto& entry) { return entry.second == target; });
}

}  // namespace hxd::supervise
