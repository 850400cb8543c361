/*
 * Checks the settings page that renderSettingsPage fills in from the embedded settings_html
 * template. The first test fixes what the template must offer: its placeholders and their order.
 * The others render pages and cut pieces out with between and dataText, to compare the texts of
 * both modes, the JSON handed to the script and the warning about an unreachable address.
 * Addresses are treated as hostile text in both places where they appear, the script and the
 * markup.
 */
#include "settings/settings_page.hpp"

#include <gtest/gtest.h>

#include "resources/embedded.hpp"
#include "util/json.hpp"

namespace hxd::settings {
namespace {

const std::string scriptData = "const DATA = ";

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text the page assigns to DATA.
std::string dataText(const std::string& page) {
  auto at = page.find(scriptData);
  if (at == std::string::npos) return {};
  at += scriptData.size();
  // A line break inside a JSON string is written as an escape, so the first semicolon followed by
  // a real newline ends the assignment.
  return page.substr(at, page.find(";\n", at) - at);
}

std::string between(const std::string& page, const std::string& open, const std::string& close) {
  auto at = page.find(open);
  // A missing opening tag yields a text that names it, so the failed comparison shows what was not
  // found.
  if (at == std::string::npos) return "(no " + open + ")";
  at += open.size();
  return page.substr(at, page.find(close, at) - at);
}

TEST(SettingsTemplate, HoldsEachPlaceholderOnceWithTheMarkupOnesAheadOfTheScript) {
  const std::string_view page = resources::settings_html;
  const auto data = page.find("__DATA__");
  ASSERT_NE(data, std::string_view::npos);
  EXPECT_EQ(count(page, "__DATA__"), 1u);
  // The placeholder must directly follow "const DATA = ", since dataText finds the data by that
  // text.
  EXPECT_EQ(page.substr(data - scriptData.size(), scriptData.size()), scriptData);
  for (std::string_view name : {"__TITLE__", "__H1__", "__SUB__", "__UNREACHABLE_BLOCK__", "__CUR_LBL__", "__HINT__"}) {
    EXPECT_EQ(count(page, name), 1u) << name;
    EXPECT_LT(page.find(name), page.find("<script>\n  const DATA")) << name;
  }
}

TEST(SettingsPage, ModeTexts) {
  struct Case {
    bool pick;
    std::string title, h1, sub, curLbl, hint;
  };
  const Case cases[] = {
      {true, "Halvix · 选择服务器", "选择服务器",
       "选择要连接的 Halvix 兼容端——任何 Halvix 部署的地址（本地或在线均可）。", "上次连接",
       "选择后进入对应桌面；地址保存在 <code>~/.halvix-desktop/config.json</code>。<br>"
       "窗口内等于本机真实浏览器会话，勿连接不可信的 Halvix 实例。"},
      {false, "Halvix · 服务器设置", "Halvix 桌面客户端",
       "连接 Halvix 兼容端——任何 Halvix 部署的地址（本地或在线均可），随时可切换。", "当前连接",
       "地址保存在 <code>~/.halvix-desktop/config.json</code>，下次启动自动连接；<br>"
       "窗口内等于本机真实浏览器会话，勿连接不可信的 Halvix 实例。"},
  };
  for (const auto& c : cases) {
    // The empty third argument means no address failed to open, so the page must carry no warning
    // block in either mode.
    const std::string page = renderSettingsPage("http://127.0.0.1:8081", {}, "", c.pick);
    EXPECT_EQ(between(page, "<title>", "</title>"), c.title);
    EXPECT_EQ(between(page, "<h1>", "</h1>"), c.h1);
    EXPECT_EQ(between(page, "<p class=\"sub\">", "</p>"), c.sub);
    EXPECT_EQ(between(page, "<label class=\"lbl\" id=\"curLbl\">", "</label>"), c.curLbl);
    EXPECT_EQ(between(page, "<p class=\"hint\">", "</p>\n</main>"), c.hint);
    EXPECT_EQ(page.find("class=\"warn\""), std::string::npos);
    EXPECT_EQ(page.find("__"), std::string::npos) << "a placeholder was left";
  }
}

TEST(SettingsPage, DataIsCompactJSONWithNullForNoRecentAddresses) {
  EXPECT_EQ(
      dataText(renderSettingsPage("http://127.0.0.1:8081", {"http://127.0.0.1:8081", "https://a.example"}, "", true)),
      R"({"current":"http://127.0.0.1:8081","recent":["http://127.0.0.1:8081","https://a.example"]})");
  // An empty list arrives as null rather than [], so the page's script has to cope with null; an
  // empty current address stays an empty string.
  EXPECT_EQ(dataText(renderSettingsPage("", {}, "", false)), R"({"current":"","recent":null})");
}

TEST(SettingsPage, AddressesCannotLeaveTheScriptOrBecomeMarkup) {
  // config.json is outside input: its recent list reaches the page as written.
  const std::string hostile = "http://h/</script><script>alert(1)</script><!--&__TITLE__";
  // Both addresses contain placeholder names. The title and the missing warning checked below show
  // that inserted data is not itself searched for placeholders.
  const std::string page = renderSettingsPage(hostile, {hostile, "http://h/__UNREACHABLE_BLOCK__"}, "", true);
  const std::string data = dataText(page);
  EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data;
  // An extra closing tag would end the script early and let the rest of the address be read as
  // markup.
  EXPECT_EQ(count(page, "</script>"), count(resources::settings_html, "</script>"));
  EXPECT_EQ(between(page, "<title>", "</title>"), "Halvix · 选择服务器");
  EXPECT_EQ(page.find("class=\"warn\""), std::string::npos);
  // Parsing gives the original text back, so the escapes change only how the address is written,
  // not its value.
  auto parsed = util::json::parse(data);
  ASSERT_TRUE(parsed) << data;
  EXPECT_EQ(util::json::memberString(*parsed, "current"), hostile);
  EXPECT_EQ(parsed->at("recent").at(0).as_string(), hostile);
}

TEST(SettingsPage, UnreachableWarningShowsTheAddressEscaped) {
  // Markup needs other escapes than the script: & becomes &amp;, and the single and double quotes
  // become &#39; and &#34;.
  const std::pair<std::string, std::string> cases[] = {
      {"http://10.0.0.5:8081", "http://10.0.0.5:8081"},
      {"http://h/?a=1&b='x'", "http://h/?a=1&amp;b=&#39;x&#39;"},
      {"<img src=x onerror=\"alert(1)\">", "&lt;img src=x onerror=&#34;alert(1)&#34;&gt;"},
  };
  for (const auto& [address, shown] : cases) {
    const std::string page = renderSettingsPage("", {}, address, false);
    EXPECT_NE(page.find("<div class=\"warn\">⚠ 无法打开 <code>" + shown +
                        "</code>——请检查地址与网络，或改连其它服务器。</div>"),
              std::string::npos)
        << address;
    // The current address and the list are empty, so the warning is the only place where the
    // address could bring in an image tag.
    EXPECT_EQ(count(page, "<img"), 0u);
  }
}

}  // namespace
}  // namespace hxd::settings
