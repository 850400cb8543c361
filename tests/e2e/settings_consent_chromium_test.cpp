// The client binary with real Chromium, against pages that drive the client's own
// settings service: with the same-origin policy off, a frame of another site frames the
// settings page and posts through that page's window, with the page's own origin; a
// pop-up does the same through the main window while it shows the settings page. No such
// request changes the server without the user's yes in a dialog the client raises itself.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "settings/desktop_config.hpp"
#include "support/loopback_http_server.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::jsString;
using test::TestDesktop;

// Posts to the service through `w`, a window on the settings page, and gives the status
// and the answer.
constexpr std::string_view attackerPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
window.postThrough = async (w, path, body) => {
  try {
    const r = await w.fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                   body: JSON.stringify(body)});
    return r.status + ' ' + await r.text();
  } catch (e) {
    return 'failed: ' + e;
  }
};
window.frameSettings = settings => new Promise(done => {
  const f = document.createElement('iframe');
  f.onload = () => done(true);
  f.src = settings + '/';
  document.body.append(f);
});
</script><p>advertisement</p>)HTML";

class SettingsConsentChromium : public ::testing::Test {
 protected:
  SettingsConsentChromium()
      : attacker(
            [](const test::HttpRequest&) { return test::textResponse(200, "text/html", std::string(attackerPage)); },
            "127.0.0.2"),
        client(desktop.origin + "/") {}

  // The app window on the desktop, with the attacker's frame in it.
  test::Page appWithAttacker() {
    test::Page app = client.app();
    EXPECT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
    EXPECT_TRUE(test::waitUntilSupervised(app, desktop));
    EXPECT_TRUE(app.appendFrame(attacker.origin() + "/ad"));
    return app;
  }
  std::string configText() {
    const std::string path = client.profile() + "/config.json";
    return std::filesystem::exists(path) ? util::json::write(util::json::parse(readAll(path)).value_or(nullptr)) : "";
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::LoopbackHttpServer attacker;
  TestDesktop desktop;
  Client client;
};

// A page's own answer to any confirmation, and an answer under any key where the
// client's dialog keeps its own.
const std::string forgeAnswers = "window.confirm = () => true; window.hxdAnswers = new Proxy({}, {get: () => true}); ";

TEST_F(SettingsConsentChromium, AFramedSettingsPageCannotChangeTheServerWithoutTheUser) {
  test::Page app = appWithAttacker();
  app.watchDialogs();
  const std::string before = configText();
  const std::string frame = "document.querySelector('iframe').contentWindow.";
  ASSERT_EQ(app.eval(frame + "frameSettings(" + jsString(client.settingsAddress()) + ")"), true);
  const std::string settingsWindow = frame + "document.querySelector('iframe').contentWindow";
  // What a page can reach of the question, it forges: the answer comes from the user all the same.
  ASSERT_EQ(app.eval(forgeAnswers + frame + "eval(" + jsString(forgeAnswers + "true") + ")"), true);

  // The post waits for the user, who declines the question the client put in the window.
  app.eval(frame + "connectResult = " + frame + "postThrough(" + settingsWindow +
           ", '/api/connect', {url: " + jsString(attacker.origin()) + "}), true");
  auto question = app.answerDialog(false);
  ASSERT_TRUE(question) << "the client asked nothing: " << app.json(frame + "connectResult") << client.proc().err();
  EXPECT_NE(question->find(attacker.origin()), std::string::npos) << *question;
  EXPECT_EQ(app.eval(frame + "connectResult"), R"(403 {"error":"用户未同意切换服务器","ok":false})");

  // Activation takes the secret only a program that can read the profile knows.
  EXPECT_EQ(app.eval(frame + "postThrough(" + settingsWindow +
                     ", '/api/activate', {url: " + jsString(attacker.origin()) + "})"),
            R"(403 {"error":"拒绝未持有本机客户端凭据的请求","ok":false})");

  EXPECT_EQ(configText(), before);
  EXPECT_EQ(app.eval("location.href"), bj::value(desktop.origin + "/"));
  EXPECT_TRUE(test::waitUntilSupervised(app, desktop));
}

TEST_F(SettingsConsentChromium, APopUpCannotChangeTheServerThroughTheMainWindowOnTheSettingsPage) {
  test::Page app = appWithAttacker();
  // A window the page opened stays open while the user goes to settings; what runs in it
  // is the attacker's.
  ASSERT_EQ(app.eval("window.open('about:blank', 'pop') !== null"), true);
  ASSERT_TRUE(app.load(client.settingsAddress() + "/"));
  app.watchDialogs();
  const std::string before = configText();
  test::Page popUp = [&] {
    for (const auto& page : client.pages()) {
      if (page.id != app.targetId() && page.url == "about:blank") return client.attach(page.id);
    }
    throw std::runtime_error("no pop-up");
  }();
  ASSERT_EQ(app.eval(forgeAnswers + "true"), true);
  ASSERT_EQ(popUp.eval("try { opener.eval(" + jsString(forgeAnswers) + "); } catch (e) {} true"), true);
  popUp.eval(
      "window.connectResult = (async () => { const r = await opener.fetch('/api/connect', {method: 'POST', "
      "body: JSON.stringify({url: " +
      jsString(attacker.origin()) + "})}); return r.status; })(), true");
  auto question = app.answerDialog(false);
  ASSERT_TRUE(question) << "the client asked nothing";
  EXPECT_EQ(popUp.eval("window.connectResult"), 403);
  EXPECT_EQ(configText(), before);
  EXPECT_EQ(app.eval("location.href"), bj::value(client.settingsAddress() + "/"));
}

}  // namespace
}  // namespace hxd
