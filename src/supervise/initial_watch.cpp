/*
 * Polls the window's address over its session and classifies each answer until one settles the
 * outcome. The error page is the only answer that leads to an action, a printed message and a
 * navigation to the settings page. The server record is read again in each round, so an address
 * changed meanwhile is the one compared.
 */
#include "supervise/initial_watch.hpp"

#include <boost/json.hpp>

#include "platform/console.hpp"
#include "supervise/main_frame_guard.hpp"
#include "util/json.hpp"
#include "util/origin.hpp"

namespace hxd::supervise {
namespace bj = boost::json;

namespace {
// The page's address from a Runtime.evaluate result; empty when it does not decode.
std::string evaluatedText(const std::string& raw) {
  auto parsed = util::json::parse(raw);
  if (!parsed) return {};
  const bj::value* value = util::json::at(*parsed, {"result", "value"});
  if (!value || !value->is_string()) return {};
  return std::string(value->get_string());
}
}  // namespace

InitialOutcome initialWatch(std::shared_ptr<cdp::cdp> connection, std::string sessionId, settings::serverConf& conf,
                            std::string settingsAddress, const InitialWatchTiming& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.limit;
  const bj::value ask = bj::object{{"expression", "location.href"}, {"returnByValue", true}};
  // The limit is tested only between rounds, so a slow call or the last sleep can run past it, and
  // a limit of zero asks nothing.
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = connection->call("Runtime.evaluate", ask, sessionId);
    if (!reply) return InitialOutcome::commandFailed;
    std::string href = evaluatedText(*reply);
    if (href.starts_with("chrome-error://")) {
      std::string current = conf.Current();
      platform::writeOut(unreachableMessage(current));
      (void)connection->call("Page.navigate", bj::object{{"url", unreachableAddress(settingsAddress, current)}},
                             sessionId);
      return InitialOutcome::sentToSettings;
    }
    // An undecodable reply arrives here as empty and costs one round, whereas a failed call ends
    // the watch.
    if (!href.empty()) {
      if (util::onOrigin(href, settingsAddress)) return InitialOutcome::onSettings;
      // Without a server address any page will do: there is nowhere else to wait for.
      if (std::string origin = conf.Origin(); origin.empty() || util::onOrigin(href, origin)) {
        return InitialOutcome::onServer;
      }
    }
    if (!timing.stop.sleepFor(timing.poll)) return InitialOutcome::stopped;
  }
  return InitialOutcome::timedOut;
}

}  // namespace hxd::supervise
