/*
 * Keeps the server address in use together with the saved record and answers questions about both
 * from several threads. One mutex guards the record and the address, a second one only the origin
 * derived from that address. Writers take mu_ first and originMu_ inside it; the reverse order
 * anywhere could deadlock.
 */
#include "settings/server_conf.hpp"

#include "settings/server_address.hpp"
#include "util/format.hpp"

namespace hxd::settings {
namespace {
constexpr std::size_t maxRecent = 6;
}  // namespace

serverConf::serverConf(std::string path, desktopConfig cfg, std::string runtime)
    : path_(std::move(path)), cfg_(std::move(cfg)), runtime_(std::move(runtime)), origin_(originOf(runtime_)) {}

std::string serverConf::Current() const {
  std::lock_guard lock(mu_);
  return runtime_;
}

std::string serverConf::Origin() const {
  std::lock_guard lock(originMu_);
  return origin_;
}

bool serverConf::CoversHost(std::string_view domain) const {
  if (domain.empty()) return false;
  std::string host = hostOf(Current());
  if (host == domain) return true;
  // For domain "example.com", "desk.example.com" matches because index 16 - 11 - 1 = 4 holds a
  // dot; "badexample.com" has a "d" at index 2 and fails.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> serverConf::recentList() const {
  std::lock_guard lock(mu_);
  return cfg_.Recent;
}

util::Result<std::string> serverConf::Connect(std::string_view typed) {
  auto address = normalizeTargetURL(typed);
  if (!address) return address;

  // Held across the write so that concurrent connects land one after another and the
  // file always matches the state in memory.
  std::lock_guard lock(mu_);
  // The new address goes first and its older entry is skipped, so reconnecting moves it up instead
  // of duplicating it.
  desktopConfig next{*address, {*address}};
  for (const std::string& entry : cfg_.Recent) {
    if (next.Recent.size() == maxRecent) break;
    if (entry != *address) next.Recent.push_back(entry);
  }
  if (auto saved = saveDesktopConfig(path_, next); !saved) {
    return util::fail(util::wrap("配置保存失败: %w", saved.error()));
  }
  cfg_ = std::move(next);
  runtime_ = *address;
  std::lock_guard originLock(originMu_);
  origin_ = originOf(runtime_);
  return address;
}

void serverConf::Adopt(std::string address) {
  std::lock_guard lock(mu_);
  runtime_ = std::move(address);
  std::lock_guard originLock(originMu_);
  origin_ = originOf(runtime_);
}

}  // namespace hxd::settings
