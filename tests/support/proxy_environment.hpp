#pragma once
// The proxies a given set of environment variables names, as the build under test reads
// them, and a readable line for a failed comparison.
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/http_client.hpp"

namespace hxd::platform {

// One row of a table: a set of variables and the proxies they should name.
struct ProxyCase {
  const char* what;
  std::map<std::string, std::string> env;
  ProxySettings want;
};

inline ProxySettings proxiesIn(const std::map<std::string, std::string>& env) {
  return proxiesFrom([&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

inline void PrintTo(const ProxySettings& p, std::ostream* out) {
  *out << "{http \"" << p.http << "\", https \"" << p.https << "\", noProxy \"" << p.noProxy << "\"}";
}

}  // namespace hxd::platform
