#include "launcher/startup_values.hpp"

#include <charconv>

#include "platform/console.hpp"
#include "platform/system.hpp"
#include "settings/server_address.hpp"
#include "util/format.hpp"

namespace hxd::launcher {

util::Result<std::string> urlOption(const Options& options) {
  if (options.url.empty()) return std::string();
  auto normalized = settings::normalizeTargetURL(options.url);
  if (!normalized) return util::fail(util::wrap("-url 无效: %w", normalized.error(), normalized.error()));
  return normalized;
}

util::Result<std::string> settleServerAddress(const Options& options, const settings::desktopConfig& saved) {
  if (!options.url.empty()) return urlOption(options);
  auto normalized = settings::normalizeTargetURL(!saved.URL.empty() ? saved.URL : std::string(defaultServerAddress));
  if (normalized) return normalized;
  platform::writeErr(util::format("已保存的地址无效（%v），回退默认本地地址\n", normalized.error()));
  return std::string(defaultServerAddress);
}

int settingsPort(const Options& options) {
  if (options.confPort != 0) return static_cast<int>(options.confPort);
  std::string env = platform::envOrEmpty("HALVIX_DESKTOP_CONF_PORT");
  long long value = 0;
  auto [end, ec] = std::from_chars(env.data(), env.data() + env.size(), value);
  if (!env.empty() && ec == std::errc() && end == env.data() + env.size() && value >= 1 && value <= INT32_MAX) {
    return static_cast<int>(value);
  }
  return 17700;
}

std::string documentReferrer() {
  std::string env = platform::envOrEmpty("HALVIX_DESKTOP_DOC_REFERRER");
  return env.empty() ? "https://www.baidu.com/" : env;
}

}  // namespace hxd::launcher
