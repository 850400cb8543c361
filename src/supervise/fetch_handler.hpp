#pragma once
// Request interception: every request a page makes waits in the browser until this task
// lets it continue, with its fetch-metadata headers removed and a Referer that names the
// server rewritten for requests leaving the server, or refuses it when it is aimed at
// the browser's DevTools endpoint. It also forwards the target events
// that share its queue, so the watcher sees them in the browser's order.
#include <boost/json/object.hpp>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"

namespace hxd::supervise {

struct headerEntry {
  std::string name;
  std::string value;
  bool operator==(const headerEntry&) const = default;
};

struct rewrittenHeaders {
  std::vector<headerEntry> entries;  // the complete header set to send, names as reported
  bool changed = false;              // whether it differs from the request's own headers
};

// Pure. Drops every header whose name begins with "sec-fetch-" (any case) and, when the
// request URL is not on `serverOrigin`, turns a Referer on `serverOrigin` into the
// request's own scheme://host[:port]/. Both tests compare origins (util::onOrigin); an
// empty origin rewrites no Referer. A null table gives no entries, unchanged.
rewrittenHeaders rewriteHeaders(const boost::json::object* headers, std::string_view requestUrl,
                                std::string_view serverOrigin);

struct fetchTuning {
  // Test-only shutdown path; production never stops the task.
  std::stop_token stop;
  // How often a stoppable task looks at `stop` while its queue is idle.
  std::chrono::milliseconds stopPoll = std::chrono::milliseconds(20);
  // Answers sent and not yet replied to. 1 waits for each reply before taking the next
  // event; more lets a slow reply hold up only itself. The limit gives way while the
  // fetch queue is (all but) full, since replies may then wait unread behind its events.
  std::size_t inFlight = 16;
};

// Body of the interception task: answers Fetch.requestPaused and Fetch.authRequired from
// the fetch queue in the browser's order, and pushes every other event onto the general
// event queue (waiting for room) once every event before it has been answered (with
// `inFlight` 1) or its answer handed on for sending. A request aimed at the DevTools
// endpoint on `debugPort` fails as access denied before anything else is looked at; the
// others continue with their headers rewritten. Returns only when stopped.
void fetchHandler(std::shared_ptr<cdp::cdp> connection, settings::serverConf& conf, int debugPort,
                  const fetchTuning& tuning = {});

}  // namespace hxd::supervise
