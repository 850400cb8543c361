/*
 * Sends the main window to an address from a background task that retries until the browser
 * replies, the limit passes or a stop is requested. Each request draws a ticket from a shared
 * counter, and a task whose ticket is no longer the newest drops out.
 */
#include "launcher/navigation.hpp"

#include <boost/json/object.hpp>

#include "platform/console.hpp"
#include "platform/threads.hpp"
#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::launcher {

void Navigator::navigate(std::string address) {
  std::int64_t ticket = ++counter_;
  window_.headFor(address);
  tasks_.add(
      platform::startThread("hxd-navigate", [this, ticket, address = std::move(address)] { run(ticket, address); }));
}

void Navigator::run(std::int64_t ticket, const std::string& address) const {
  const auto deadline = std::chrono::steady_clock::now() + tuning_.limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // With tickets 1 and 2 both running the counter is 2, so task 1 leaves here, without
    // forgetting its address.
    if (counter_.load() != ticket) return;  // a later request has taken over
    auto connection = holder_.get();
    std::string session = window_.get();
    if (connection && !session.empty()) {
      if (auto reply = connection->call("Page.navigate", boost::json::object{{"url", address}}, session)) {
        // The browser took the address but did not get there (refused, aborted, not a page).
        auto parsed = util::json::parse(*reply);
        if (parsed && util::json::member(*parsed, "errorText")) window_.forget(address);
        return;
      }
    }
    // A failed call or a window not yet attached also ends up here and is tried again after the
    // pause.
    if (!tuning_.stop.sleepFor(tuning_.spacing)) return;
  }
  window_.forget(address);
  platform::writeErr(util::format("主窗口导航失败（超时）: %s\n", address));
}

}  // namespace hxd::launcher
