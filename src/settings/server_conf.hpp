#pragma once
// The server address in use and the saved configuration, shared by every thread that
// needs to know which server the client shows.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_config.hpp"
#include "util/error.hpp"

namespace hxd::settings {

class serverConf {
 public:
  // `runtime` must be an output of normalizeTargetURL.
  serverConf(std::string path, desktopConfig cfg, std::string runtime);

  std::string Current() const;
  // Scheme, "://", host and port of Current; empty when it has no valid host. Never
  // waits for a save in progress, so request interception may ask for every request.
  std::string Origin() const;
  // True when the cookie domain (without a leading dot) covers the server's host.
  bool CoversHost(std::string_view domain) const;
  std::vector<std::string> recentList() const;
  // Validates, saves and adopts a typed address; the normalised address, or the
  // validation error, or "配置保存失败: <cause>" with nothing changed.
  util::Result<std::string> Connect(std::string_view typed);
  // Uses `address` (an output of normalizeTargetURL) from now on, for this run only:
  // nothing is saved and the recent list stays as it is.
  void Adopt(std::string address);

 private:
  mutable std::mutex mu_;
  const std::string path_;
  desktopConfig cfg_;
  std::string runtime_;
  // The origin of `runtime_`, under a lock of its own that is never held across a save.
  mutable std::mutex originMu_;
  std::string origin_;
};

}  // namespace hxd::settings
