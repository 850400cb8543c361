#include "launcher/navigation.hpp"

#include <boost/json/object.hpp>
#include <thread>

#include "platform/console.hpp"
#include "util/format.hpp"

namespace hxd::launcher {

void Navigator::navigate(std::string address) {
  std::int64_t ticket = ++counter_;
  std::thread([this, ticket, address = std::move(address)] { run(ticket, address); }).detach();
}

void Navigator::run(std::int64_t ticket, const std::string& address) const {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (std::chrono::steady_clock::now() < deadline) {
    if (counter_.load() != ticket) return;  // a later request has taken over
    auto connection = holder_.get();
    std::string session = window_.get();
    if (connection && !session.empty()) {
      if (connection->call("Page.navigate", boost::json::object{{"url", address}}, session)) return;
    }
    std::this_thread::sleep_for(spacing_);
  }
  platform::writeErr(util::format("主窗口导航失败（超时）: %s\n", address));
}

}  // namespace hxd::launcher
