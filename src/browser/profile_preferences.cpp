#include "browser/profile_preferences.hpp"

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::browser {
namespace bj = boost::json;

namespace {
// The browser's "allow all cookies" setting; absent means its built-in default.
constexpr std::string_view cookieControlsMode = "cookie_controls_mode";
constexpr long long allowAllCookies = 0;
// The browser's content setting "block".
constexpr long long blockSetting = 2;

struct PreferencesFile {
  std::string dir;
  std::string file;
};

PreferencesFile preferencesOf(std::string_view profileDir) {
  std::string dir = platform::fromPath(platform::toPath(profileDir) / "Default");
  std::string file = platform::fromPath(platform::toPath(dir) / "Preferences");
  return {std::move(dir), std::move(file)};
}

// The file's JSON value: an empty object when there is no file, nullopt when its text is
// no JSON.
util::Result<std::optional<bj::value>> readPreferences(const PreferencesFile& p) {
  if (!platform::pathExists(p.file)) return bj::value(bj::object{});
  auto text = platform::readFile(p.file);
  if (!text) return std::unexpected(util::wrap("读取浏览器偏好设置 %s 失败: %w", text.error(), p.file));
  auto parsed = util::json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

util::Status writePreferences(const PreferencesFile& p, const bj::value& prefs) {
  if (auto made = platform::createPrivateDirs(p.dir); !made) return made;
  if (auto written = platform::replaceFile(p.file, util::json::write(prefs), 0600); !written) {
    return util::fail(util::wrap("写入浏览器偏好设置 %s 失败: %w", written.error(), p.file));
  }
  return {};
}

// The object at `key` of `parent`, made (in place of anything else) when it is not one.
bj::object& objectAt(bj::object& parent, std::string_view key) {
  bj::value& v = parent[key];
  if (!v.is_object()) v = bj::object{};
  return v.as_object();
}

// A content-setting pattern of this form is any host on one port: one that this file
// wrote, for the DevTools port of an earlier start.
bool anyHostOnAPort(std::string_view pattern) {
  constexpr std::string_view head = "*:", tail = ",*";
  if (!pattern.starts_with(head) || !pattern.ends_with(tail) || pattern.size() <= head.size() + tail.size()) {
    return false;
  }
  const std::string_view digits = pattern.substr(head.size(), pattern.size() - head.size() - tail.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

util::Status preparePreferences(std::string_view profileDir, int debugPort) {
  const PreferencesFile p = preferencesOf(profileDir);
  HXD_TRY_ASSIGN(auto read, readPreferences(p));
  // A file that is no JSON object is the browser's to repair: only the refusal goes in.
  const bool usable = read && read->is_object();
  bj::value prefs = usable ? std::move(*read) : bj::value(bj::object{});
  if (usable) allowThirdPartyCookies(prefs.as_object());
  if (debugPort != 0) refuseSiteDataOnPort(prefs.as_object(), debugPort);
  return writePreferences(p, prefs);
}

bool allowThirdPartyCookies(bj::object& prefs) {
  bj::value& profile = prefs["profile"];
  if (!profile.is_object()) {
    if (!profile.is_null()) return false;
    profile = bj::object{};
  }
  if (profile.as_object().contains(cookieControlsMode)) return false;
  profile.as_object()[cookieControlsMode] = allowAllCookies;
  return true;
}

void refuseSiteDataOnPort(bj::object& prefs, int port) {
  bj::object& cookies =
      objectAt(objectAt(objectAt(objectAt(prefs, "profile"), "content_settings"), "exceptions"), "cookies");
  std::vector<std::string> earlier;
  for (const auto& entry : cookies) {
    if (anyHostOnAPort(entry.key())) earlier.emplace_back(entry.key());
  }
  for (const auto& key : earlier) cookies.erase(key);
  cookies["*:" + std::to_string(port) + ",*"] = bj::object{{"setting", blockSetting}};
}

}  // namespace hxd::browser
