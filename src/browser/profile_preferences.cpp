#include "browser/profile_preferences.hpp"

#include <boost/json.hpp>

#include "platform/files.hpp"
#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::browser {
namespace bj = boost::json;

namespace {
// The browser's "allow all cookies" setting; absent means its built-in default.
constexpr std::string_view cookieControlsMode = "cookie_controls_mode";
constexpr long long allowAllCookies = 0;
}  // namespace

util::Status allowThirdPartyCookies(std::string_view profileDir) {
  const std::string dir = platform::fromPath(platform::toPath(profileDir) / "Default");
  const std::string file = platform::fromPath(platform::toPath(dir) / "Preferences");

  bj::value prefs = bj::object{};
  if (platform::pathExists(file)) {
    auto text = platform::readFile(file);
    if (!text) return util::fail(util::wrap("读取浏览器偏好设置 %s 失败: %w", text.error(), file));
    auto parsed = util::json::parse(*text);
    if (!parsed || !parsed->is_object()) return {};
    prefs = std::move(*parsed);
  }

  bj::value& profile = prefs.as_object()["profile"];
  if (!profile.is_object()) {
    if (!profile.is_null()) return {};
    profile = bj::object{};
  }
  if (profile.as_object().contains(cookieControlsMode)) return {};
  profile.as_object()[cookieControlsMode] = allowAllCookies;

  if (auto made = platform::createPrivateDirs(dir); !made) return made;
  if (auto written = platform::replaceFile(file, util::json::write(prefs), 0600); !written) {
    return util::fail(util::wrap("写入浏览器偏好设置 %s 失败: %w", written.error(), file));
  }
  return {};
}

}  // namespace hxd::browser
