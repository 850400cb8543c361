/*
 * Builds the settings page by filling placeholders in an embedded HTML template. The current
 * address and recent list go in as one JSON object, the fixed wording comes from one of two text
 * sets chosen by the mode, and an optional warning names an address that could not be opened. Each
 * call works on its own copy of the template.
 */
#include "settings/settings_page.hpp"

#include <boost/json.hpp>

#include "resources/embedded.hpp"
#include "util/json.hpp"

namespace hxd::settings {
namespace {

// These texts enter the page unescaped, and the hints carry markup of their own, so only constants
// belong here, not user input.
struct ModeTexts {
  std::string_view title, h1, sub, curLbl, hint;
};

constexpr ModeTexts pickTexts{
    "Halvix · 选择服务器",
    "选择服务器",
    "选择要连接的 Halvix 兼容端——任何 Halvix 部署的地址（本地或在线均可）。",
    "上次连接",
    "选择后进入对应桌面；地址保存在 <code>~/.halvix-desktop/config.json</code>。<br>"
    "窗口内等于本机真实浏览器会话，勿连接不可信的 Halvix 实例。",
};

constexpr ModeTexts settingsTexts{
    "Halvix · 服务器设置",
    "Halvix 桌面客户端",
    "连接 Halvix 兼容端——任何 Halvix 部署的地址（本地或在线均可），随时可切换。",
    "当前连接",
    "地址保存在 <code>~/.halvix-desktop/config.json</code>，下次启动自动连接；<br>"
    "窗口内等于本机真实浏览器会话，勿连接不可信的 Halvix 实例。",
};

// Without a match the text stays unchanged and no error is raised.
void replaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), with);
}

}  // namespace

// Each input character is handled once, so the ampersand of an inserted entity is not escaped
// again. Both quote characters are covered, which also suits quoted attribute values.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string renderSettingsPage(std::string_view current, const std::vector<std::string>& recent,
                               std::string_view unreachable, bool pick) {
  boost::json::object data;
  data["current"] = current;
  if (recent.empty()) {
    // The page receives null for an empty list, not an empty array.
    data["recent"] = nullptr;
  } else {
    data["recent"] = boost::json::value_from(recent);
  }

  // The data goes in first: the markup placeholders all stand ahead of the script, so an
  // address that happens to contain a placeholder's name is never replaced.
  std::string page(resources::settings_html);
  replaceFirst(page, "__DATA__", util::json::write(data));
  const ModeTexts& t = pick ? pickTexts : settingsTexts;
  replaceFirst(page, "__TITLE__", t.title);
  replaceFirst(page, "__H1__", t.h1);
  replaceFirst(page, "__SUB__", t.sub);
  replaceFirst(page, "__CUR_LBL__", t.curLbl);
  replaceFirst(page, "__HINT__", t.hint);
  std::string warning;
  if (!unreachable.empty()) {
    warning = "<div class=\"warn\">⚠ 无法打开 <code>" + htmlEscape(unreachable) +
              "</code>——请检查地址与网络，或改连其它服务器。</div>";
  }
  // Runs even when the warning is empty, since otherwise the placeholder's name would remain in
  // the page.
  replaceFirst(page, "__UNREACHABLE_BLOCK__", warning);
  return page;
}

}  // namespace hxd::settings
