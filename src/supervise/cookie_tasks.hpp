#pragma once
// The two periodic cookie tasks, both working through the main page's session.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"
#include "util/stop.hpp"

namespace hxd::supervise {

using SessionAccessor = std::function<std::string()>;

// Every `period` (2 s for the watcher): cookies of foreign sites get SameSite None and
// Secure. A refusal is written to standard error when it differs from the last pass's.
// Ends once `stop` is requested (after the pass under way).
void normalizeLoop(std::shared_ptr<cdp::cdp> connection, SessionAccessor firstPageSession, settings::serverConf& conf,
                   std::chrono::milliseconds period, util::StopToken stop);

// Every `period` (2.5 s for the watcher): cookies of proxied apps' sites are copied to
// the server's /app/<id> path. Ends like `normalizeLoop`.
void mirrorLoop(std::shared_ptr<cdp::cdp> connection, SessionAccessor firstPageSession, settings::serverConf& conf,
                std::chrono::milliseconds period, util::StopToken stop);

// One normalisation pass: every cookie of a foreign site whose SameSite is not None is
// set again with SameSite None and Secure. Ends quietly without a session or a readable
// jar; a cookie the browser refuses does not stop the others, and the first refusal is
// the pass's error.
util::Status normalizePass(cdp::cdp& connection, const SessionAccessor& firstPageSession,
                           const settings::serverConf& conf);

// The value last mirrored per app id and cookie name; an absent key means the empty value.
class MirrorTable {
 public:
  // Not const: the key is built in the table's reused buffer.
  const std::string& valueWithScratchKey(std::string_view appId, std::string_view name);
  void record(std::string_view appId, std::string_view name, std::string_view value);
  std::size_t size() const { return values_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string_view keyOf(std::string_view appId, std::string_view name);

  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> values_;
  std::string key_;  // reused so that a pass over an unchanged jar allocates nothing here
};

// The app-list expression, evaluated in a world of the main page's own that the page's
// scripts cannot reach.
extern const std::string_view appListExpression;

// One mirror pass: the cookies of every proxied app's site are set on the server origin
// under "/app/<id>" unless `mirrored` says that value was set already. Quiet: ends
// without a session, app list or jar to read, and a refused cookie is tried again on the
// next pass.
void mirrorPass(cdp::cdp& connection, const SessionAccessor& firstPageSession, const settings::serverConf& conf,
                MirrorTable& mirrored);

// The app's site: the last two labels of `host` once dots at either end are stripped,
// or the stripped host itself when it has fewer. No public-suffix knowledge.
std::string siteOf(std::string_view host);

}  // namespace hxd::supervise
