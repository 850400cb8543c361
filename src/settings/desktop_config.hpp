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

// The file's text read into a record. JSON null is an empty record; a text that is not
// JSON, not an object, or has a member of another type than "url" (text) or "recent"
// (array of texts) is an error. Other members are ignored.
util::Result<desktopConfig> decodeDesktopConfig(std::string_view text);

// The file's text: compact, HTML-safe JSON, empty fields left out.
std::string encodeDesktopConfig(const desktopConfig& cfg);

// Never fails: a missing or unreadable file gives an empty record silently; a malformed
// one is reported on standard error and gives an empty record.
desktopConfig loadDesktopConfig(std::string_view path);

// Replaces the file without ever leaving it truncated or losing the previous one.
util::Status saveDesktopConfig(std::string_view path, const desktopConfig& cfg);

}  // namespace hxd::settings
