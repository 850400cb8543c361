#include <boost/json.hpp>

#include "supervise/page_scripts.hpp"
#include "util/ticker.hpp"

namespace hxd::supervise {

void patchLoopEvery(std::shared_ptr<cdp::cdp> connection, std::string sessionId, std::string bundle,
                    std::chrono::steady_clock::duration period, util::StopToken stop) {
  const boost::json::value params = boost::json::object{{"expression", patchExpression(bundle)}};
  util::Ticker ticker(period);
  while (ticker.wait(stop)) {
    // One command at a time: the next tick is not taken before this reply is in, and a
    // failure means the target (or the whole connection) is gone.
    if (!connection->call("Runtime.evaluate", params, sessionId)) return;
  }
}

}  // namespace hxd::supervise
