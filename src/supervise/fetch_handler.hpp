#pragma once
// Request interception: every request a page makes waits in the browser until it is let
// continue, with its fetch-metadata headers removed and a Referer that names the server
// rewritten for requests leaving the server, or refused when it is aimed at the browser's
// DevTools endpoint.
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/connection.hpp"
#include "cdp/reader_handler.hpp"
#include "settings/server_conf.hpp"
#include "supervise/own_pages.hpp"

namespace hxd::supervise {

struct HeaderEntry {
  std::string name;
  std::string value;
  bool operator==(const HeaderEntry&) const = default;
};

struct RewrittenHeaders {
  std::vector<HeaderEntry> entries;  // the complete header set to send, names as reported
  bool changed = false;              // whether it differs from the request's own headers
};

// Pure. Drops every header whose name begins with "sec-fetch-" (any case) and, when the
// request URL is not on `serverOrigin`, turns a Referer on `serverOrigin` into the root
// of the request's own origin, as the browser writes it (scheme://host[:port]/). Both
// tests compare origins (util::onOrigin); an empty origin, or a request URL that
// util::readUrl refuses, rewrites no Referer. A null table gives no entries, unchanged.
RewrittenHeaders rewriteHeaders(const boost::json::object* headers, std::string_view requestUrl,
                                std::string_view serverOrigin);

// Request interception, from now on until the returned handlers go: answers every
// Fetch.requestPaused and Fetch.authRequired on the connection's reader as it is read, in
// the browser's order, without waiting for earlier replies and without a thread crossing.
// A request aimed at the DevTools endpoint on `debugPort` fails as access denied before
// anything else is looked at; the others continue with their headers rewritten against
// the server origin of that moment. Each request's address is shown to `ownPages`, when
// given, before it continues. `conf` and `ownPages` must outlive the handlers; once they
// are gone, the connection queues the events it reads.
[[nodiscard]] cdp::ReaderHandlers interceptRequests(cdp::cdp& connection, const settings::serverConf& conf,
                                                    int debugPort, OwnPages* ownPages = nullptr);

}  // namespace hxd::supervise
