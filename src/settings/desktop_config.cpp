/*
 * Converts the saved server address and recent list to JSON text and back, and moves that text to
 * and from disk. Loading reads and then decodes, falling back to an empty record if either step
 * fails. Saving encodes the whole record and replaces the file in one call. Nothing is cached
 * here, so the caller owns the state.
 */
#include "settings/desktop_config.hpp"

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::settings {
namespace {
namespace bj = boost::json;
}  // namespace

// All or nothing: a wrongly typed member makes the whole file unusable, so nothing of a
// half-understood configuration is ever acted on.
util::Result<desktopConfig> decodeDesktopConfig(std::string_view text) {
  HXD_TRY_ASSIGN(const auto doc, util::json::parse(text));
  if (doc.is_null()) return desktopConfig{};
  if (!doc.is_object()) return util::fail("json: the configuration is not an object");

  desktopConfig cfg;
  std::string typeError;
  // A wrong type shows up only in typeError, while a missing url just becomes an empty string, so
  // the error text has to be tested separately.
  cfg.URL = util::json::memberString(doc, "url", &typeError).value_or("");
  if (!typeError.empty()) return util::fail(typeError);
  const bj::value* recent = util::json::member(doc, "recent");
  if (!recent || recent->is_null()) return cfg;
  const bj::array* entries = recent->if_array();
  if (!entries) return util::fail("json: member \"recent\" is not an array");
  for (const bj::value& entry : *entries) {
    const bj::string* s = entry.if_string();
    if (!s) return util::fail("json: member \"recent\" holds an entry that is not a string");
    cfg.Recent.emplace_back(*s);
  }
  return cfg;
}

std::string encodeDesktopConfig(const desktopConfig& cfg) {
  // An empty record is written as an empty object, which decodes to an equal record.
  bj::object o;
  if (!cfg.URL.empty()) o["url"] = cfg.URL;
  if (!cfg.Recent.empty()) o["recent"] = bj::array(cfg.Recent.begin(), cfg.Recent.end());
  return util::json::write(o);
}

desktopConfig loadDesktopConfig(std::string_view path) {
  auto text = platform::readFile(path);
  if (!text) return {};
  auto cfg = decodeDesktopConfig(*text);
  if (!cfg) {
    platform::writeErr(util::format("桌面配置 %s 解析失败（%v），按无配置处理\n", path, cfg.error()));
    return {};
  }
  return *cfg;
}

util::Status saveDesktopConfig(std::string_view path, const desktopConfig& cfg) {
  return platform::replaceFile(path, encodeDesktopConfig(cfg), 0600);
}

}  // namespace hxd::settings
