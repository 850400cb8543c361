#pragma once
// config.json: the address last chosen and the recently used ones.
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::settings {

struct desktopConfig {
  std::string URL;
  std::vector<std::string> Recent;
  bool operator==(const desktopConfig&) const = default;
};

// Never fails: a missing or unreadable file gives an empty record silently; a malformed
// one is reported on standard error and gives an empty record.
desktopConfig loadDesktopConfig(std::string_view path);

// Replaces the file without ever leaving it truncated or losing the previous one.
util::Status saveDesktopConfig(std::string_view path, const desktopConfig& cfg);

}  // namespace hxd::settings
