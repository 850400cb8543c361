#pragma once
// The values start-up settles from options, environment and the saved configuration.
#include <optional>
#include <string>

#include "browser/find_chrome.hpp"
#include "launcher/options.hpp"
#include "platform/http_client.hpp"
#include "settings/desktop_config.hpp"
#include "util/error.hpp"

namespace hxd::launcher {

inline constexpr std::string_view defaultServerAddress = "http://127.0.0.1:8081";

// The normalised -url; empty when it was not given, an error ("-url 无效: ...") when it
// is invalid.
util::Result<std::string> urlOption(const Options& options);

// The normalised server address: -url, else the saved one, else the default. An
// invalid -url is an error ("-url 无效: ..."); an invalid saved address is reported on
// standard error and replaced by the default, exactly as written.
util::Result<std::string> settleServerAddress(const Options& options, const settings::desktopConfig& saved);

inline constexpr int defaultSettingsPort = 17700;
// The service tries 20 ports from the first one; all of them must be ports.
inline constexpr int highestSettingsPort = 65515;

// The environment variables the client heeds (and the browsers' registered paths), read
// once at start-up; every module gets the values it needs from here, never from the
// process environment. Empty stands for unset.
struct Environment {
  std::string confPort;     // HALVIX_DESKTOP_CONF_PORT: the settings service's first port
  std::string docReferrer;  // HALVIX_DESKTOP_DOC_REFERRER: the referrer pages report
  std::string chrome;       // HALVIX_CHROME: the browser to start
  std::string updateBase;   // HALVIX_DESKTOP_UPDATE_URL: the release tree
  std::string noFetch;      // HXD_NO_FETCH: anything but empty turns page interception off
  browser::ProgramPlaces programs;  // where to look for an installed browser
  platform::ProxySettings proxies;  // what update checks and downloads go through
};
Environment readEnvironment();

// -conf-port when not 0, else `fromEnvironment` when not empty, else 17700. A -conf-port
// outside 1..65515 is an error ("-conf-port 无效: ..."); a variable that is not a number
// in that range is reported on standard error and 17700 is used.
util::Result<int> settingsPort(const Options& options, std::string_view fromEnvironment);

// The DevTools port -port names, nullopt when it is 0 (the client picks a free one). A
// -port outside 1..65535 is an error ("-port 无效: ..."): the browser would ignore it
// and the client wait for an endpoint that never opens.
util::Result<std::optional<int>> debugPortOption(const Options& options);

// `fromEnvironment` when not empty, else the built-in referrer.
std::string documentReferrer(std::string_view fromEnvironment);

}  // namespace hxd::launcher
