#include "settings/server_conf.hpp"

#include "settings/server_address.hpp"
#include "util/format.hpp"

namespace hxd::settings {
namespace {
constexpr std::size_t maxRecent = 6;
}  // namespace

serverConf::serverConf(std::string path_, desktopConfig cfg_, std::string runtime_)
    : path(std::move(path_)), cfg(std::move(cfg_)), runtime(std::move(runtime_)), origin(originOf(runtime)) {}

std::string serverConf::Current() const {
  std::lock_guard lock(mu);
  return runtime;
}

std::string serverConf::Origin() const {
  std::lock_guard lock(originMu);
  return origin;
}

bool serverConf::CoversHost(std::string_view domain) const {
  if (domain.empty()) return false;
  std::string host = hostOf(Current());
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> serverConf::recentList() const {
  std::lock_guard lock(mu);
  return cfg.Recent;
}

util::Result<std::string> serverConf::Connect(std::string_view typed) {
  auto address = normalizeTargetURL(typed);
  if (!address) return address;

  // Held across the write so that concurrent connects land one after another and the
  // file always matches the state in memory.
  std::lock_guard lock(mu);
  desktopConfig next{*address, {*address}};
  for (const std::string& entry : cfg.Recent) {
    if (next.Recent.size() == maxRecent) break;
    if (entry != *address) next.Recent.push_back(entry);
  }
  if (auto saved = saveDesktopConfig(path, next); !saved) {
    return util::fail(util::wrap("配置保存失败: %w", saved.error(), saved.error()));
  }
  cfg = std::move(next);
  runtime = *address;
  std::lock_guard originLock(originMu);
  origin = originOf(runtime);
  return address;
}

void serverConf::Adopt(std::string address) {
  std::lock_guard lock(mu);
  runtime = std::move(address);
  std::lock_guard originLock(originMu);
  origin = originOf(runtime);
}

}  // namespace hxd::settings
