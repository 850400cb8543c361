/*
 * Settles start-up values from options, environment and saved configuration, with an explicit
 * option ahead of the other sources. An invalid option is returned as an error, whereas an invalid
 * saved address or port variable is reported on standard error and replaced by its default, so the
 * start goes on.
 */
#include "launcher/startup_values.hpp"

#include <charconv>
#include <vector>

#include "platform/app_paths.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "settings/server_address.hpp"
#include "util/format.hpp"

namespace hxd::launcher {

util::Result<std::string> urlOption(const Options& options) {
  if (options.url.empty()) return std::string();
  auto normalized = settings::normalizeTargetURL(options.url);
  if (!normalized) return util::fail(util::wrap("-url 无效: %w", normalized.error()));
  return normalized;
}

util::Result<std::string> settleServerAddress(const Options& options, const settings::desktopConfig& saved) {
  if (!options.url.empty()) return urlOption(options);
  // With nothing saved, the default address passes through normalisation too; only the fallback
  // below returns it exactly as written.
  auto normalized = settings::normalizeTargetURL(!saved.URL.empty() ? saved.URL : std::string(defaultServerAddress));
  if (normalized) return normalized;
  platform::writeErr(util::format("已保存的地址无效（%v），回退默认本地地址\n", normalized.error()));
  return std::string(defaultServerAddress);
}

namespace {
// The upper bound leaves room for the service's 20 tries: starting at 65515, the last one is
// 65534.
bool isSettingsPort(long long value) { return value >= 1 && value <= highestSettingsPort; }

// Paths keep the order of the program list and, within one program, the order the platform gave;
// duplicates are not removed.
std::vector<std::string> registeredBrowserPaths() {
  std::vector<std::string> paths;
  for (auto program : browser::registeredPrograms) {
    auto registered = platform::registeredAppPaths(program);
    paths.insert(paths.end(), registered.begin(), registered.end());
  }
  return paths;
}
}  // namespace

Environment readEnvironment() {
  return {
      .confPort = platform::envOrEmpty("HALVIX_DESKTOP_CONF_PORT"),
      .docReferrer = platform::envOrEmpty("HALVIX_DESKTOP_DOC_REFERRER"),
      .chrome = platform::envOrEmpty("HALVIX_CHROME"),
      .updateBase = platform::envOrEmpty("HALVIX_DESKTOP_UPDATE_URL"),
      .noFetch = platform::envOrEmpty("HXD_NO_FETCH"),
      .programs =
          {
              .programFiles = platform::envOrEmpty("ProgramFiles"),
              .programFilesX86 = platform::envOrEmpty("ProgramFiles(x86)"),
              .localAppData = platform::envOrEmpty("LocalAppData"),
              .searchPath = platform::envOrEmpty("PATH"),
              .registeredPaths = registeredBrowserPaths(),
          },
      .proxies = platform::proxiesFrom(platform::getEnv),
  };
}

util::Result<int> settingsPort(const Options& options, std::string_view env) {
  // Zero counts as not given, so an explicit 0 still falls through to the environment; -1 or 65516
  // is refused.
  if (options.confPort != 0) {
    if (isSettingsPort(options.confPort)) return static_cast<int>(options.confPort);
    return util::fail(
        util::format("-conf-port 无效: 端口须在 1 到 %d 之间（收到 %d）", highestSettingsPort, options.confPort));
  }
  if (env.empty()) return defaultSettingsPort;
  long long value = 0;
  auto [end, ec] = std::from_chars(env.data(), env.data() + env.size(), value);
  // All three tests are needed: "17800x" yields 17800 but stops before the end, and "70000" is
  // read whole but exceeds 65515, so both lead to the default.
  if (ec == std::errc() && end == env.data() + env.size() && isSettingsPort(value)) return static_cast<int>(value);
  platform::writeErr(util::format("环境变量 HALVIX_DESKTOP_CONF_PORT 无效（%s）: 端口须在 1 到 %d 之间，改用 %d\n", env,
                                  highestSettingsPort, defaultSettingsPort));
  return defaultSettingsPort;
}

util::Result<std::optional<int>> debugPortOption(const Options& options) {
  if (options.port == 0) return std::nullopt;
  constexpr long long highestPort = 65535;
  // The range is checked before narrowing, so an oversized number is refused instead of wrapping:
  // with a 32-bit int, 4294967297 would otherwise become port 1.
  if (options.port >= 1 && options.port <= highestPort) return static_cast<int>(options.port);
  return util::fail(util::format("-port 无效: 端口须在 1 到 %d 之间（收到 %d）", highestPort, options.port));
}

std::string documentReferrer(std::string_view fromEnvironment) {
  return fromEnvironment.empty() ? "https://www.baidu.com/" : std::string(fromEnvironment);
}

}  // namespace hxd::launcher
