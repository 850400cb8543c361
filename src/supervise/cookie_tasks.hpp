#pragma once
// The two periodic cookie tasks, both working through the main page's session.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cdp/connection.hpp"
#include "settings/server_conf.hpp"

namespace hxd::supervise {

using SessionAccessor = std::function<std::string()>;

// Every 2 s: cookies of foreign sites get SameSite None and Secure.
void normalizeLoop(std::shared_ptr<cdp::cdp> connection, SessionAccessor firstPageSession, settings::serverConf& conf,
                   std::chrono::milliseconds period = std::chrono::milliseconds(2000));

// Every 2.5 s: cookies of proxied apps' sites are copied to the server's /app/<id> path.
void mirrorLoop(std::shared_ptr<cdp::cdp> connection, SessionAccessor firstPageSession, settings::serverConf& conf,
                std::chrono::milliseconds period = std::chrono::milliseconds(2500));

}  // namespace hxd::supervise
