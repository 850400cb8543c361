/*
 * Tests the settings service at two levels. Most tests hand requests straight to a settingsHandler
 * and look at the reply, the saved configuration, the updater and what the callbacks recorded; the
 * later ones run a SettingsServer on a loopback port and talk to it over raw sockets. Both use one
 * fixture, whose mutex guards the recorded calls because the server runs the callbacks on its own
 * threads. A server has to be bound before its handler is built, since the handler checks requests
 * against the address that was bound. Expected bodies are compared as exact text, including the
 * order of JSON keys.
 */
#include "settings/settings_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include "settings/activation_request.hpp"
#include "settings/desktop_config.hpp"
#include "settings/settings_handler.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "update/updater.hpp"
#include "util/json.hpp"

namespace hxd::settings {
namespace {
using namespace std::chrono_literals;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using test::ReleaseTree;
using test::waitUntil;

// Must name the same host and port as the address given to the fixture's handler; with another
// value every request built here would be answered 403.
constexpr std::string_view ownHost = "127.0.0.1:17700";
constexpr std::string_view jsonType = "application/json";
constexpr std::string_view refusedText = R"({"error":"拒绝来自其它网页的请求","ok":false})";

// Builds an HTTP/1.1 request (version 11) without any socket. Headers go in with insert, not set,
// so a name given twice stays as two fields; the cases with a doubled Host or a doubled secret
// depend on that. The default headers hold only Host, so the activation secret has to be passed
// explicitly.
HttpRequest request(http::verb method, std::string target, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {{"Host", std::string(ownHost)}}) {
  HttpRequest req{method, target, 11};
  for (const auto& [name, value] : headers) req.insert(name, value);
  req.body() = std::move(body);
  return req;
}

// Returns the text between the title tags. The 7 added below is the length of the opening tag; if
// the closing tag is missing, substr clamps the oversized count and the rest of the page is
// returned.
std::string title(const HttpResponse& res) {
  const std::string& b = res.body();
  auto at = b.find("<title>");
  if (at == std::string::npos) return "(no title)";
  at += 7;
  return b.substr(at, b.find("</title>", at) - at);
}

// A handler over a real server record (config.json in a temporary directory), a real
// updater against a loopback download tree, and navigation and activation callbacks
// that record.
class SettingsHandlerTest : public ::testing::Test {
 protected:
  // The listing offers just the version that the updater says it is running, so no update is
  // available unless a test lists a newer one.
  SettingsHandlerTest() { tree.list({"0.0.61"}); }

  // Runs while upd is being initialized, so it may use only members declared before upd; it reads
  // tree. The install path is captured by value because the lambda outlives the argument.
  update::UpdaterTuning tuning(const std::string& installTo) const {
    update::UpdaterTuning t;
    t.updateBase = tree.base();
    t.installPath = [installTo] { return util::Result<std::string>(installTo); };
    return t;
  }

  // As the service's own page sends it, with the activation secret that a later start
  // of the client reads from the lock file.
  HttpResponse send(http::verb method, std::string target, std::string body = {}) {
    return handler.handle(request(method, std::move(target), std::move(body),
                                  {{"Host", std::string(ownHost)}, {std::string(activationSecretHeader), testSecret}}));
  }
  // Returns a copy made under the lock, so a test can inspect it while a server thread may still
  // be adding to the list.
  std::vector<std::string> navigated() {
    std::lock_guard lock(mu);
    return navs;
  }
  int activated() {
    std::lock_guard lock(mu);
    return activations;
  }
  std::vector<std::string> consentsAsked() {
    std::lock_guard lock(mu);
    return consents;
  }
  // Asks the user, as the launcher's callback does: `consentRefusal` is their answer.
  std::function<util::Status(const std::string&)> consenter() {
    return [this](const std::string& address) -> util::Status {
      std::lock_guard lock(mu);
      // Recorded before the answer is looked at, so a refused question counts as asked.
      consents.push_back(address);
      if (!consentRefusal.empty()) return util::fail(consentRefusal);
      return {};
    };
  }
  // Brings the window forward when there is one, as the launcher's callback does.
  std::function<util::Status()> activator() {
    return [this]() -> util::Status {
      std::lock_guard lock(mu);
      // Counted before the window check, so a call that fails because there is no window still
      // shows up in activated().
      ++activations;
      if (!windowReady) return util::fail(std::string(noMainWindowText));
      return {};
    };
  }

  // Declaration order matters from here on: conf needs configPath, which needs dir, and upd needs
  // both tree and dir. The handler comes last because it is built from conf and upd; destruction
  // runs the other way round, so it goes before what it uses.
  ReleaseTree tree;
  test::TempDir dir;
  const std::string configPath = dir / "config.json";
  // Starts with a server address in use but no file on disk, which lets tests use the existence of
  // config.json as proof that something was saved.
  serverConf conf{configPath, {}, "http://127.0.0.1:8081"};
  update::updater upd{"0.0.61", tuning(dir / "installed")};
  std::mutex mu;
  std::vector<std::string> navs;
  int activations = 0;
  // Read by the activation callback under mu; tests that change it take the same lock.
  bool windowReady = true;
  std::vector<std::string> consents;
  // Empty means the user agrees; any other text is a refusal and comes back as the error in the
  // reply.
  std::string consentRefusal;
  static constexpr const char* testSecret = "0123456789abcdef";
  // Callbacks reach the fixture through this, so copies of the handler made in tests still record
  // into the same lists.
  settingsHandler handler{conf,
                          upd,
                          [this](std::string address) {
                            std::lock_guard lock(mu);
                            navs.push_back(std::move(address));
                          },
                          "http://127.0.0.1:17700",
                          activator(),
                          consenter(),
                          testSecret};
};

// All rows go through one handler with nothing reset in between. Since every row is a refusal, the
// checks after the loop show that none of them navigated, activated, saved or switched the server.
TEST_F(SettingsHandlerTest, FixedRepliesAndRefusals) {
  struct Case {
    http::verb method;
    std::string target;
    std::string body;
    unsigned status;
    std::string contentType;
    std::string reply;
  };
  const std::string notFound = "404 page not found\n";
  const std::string text = "text/plain; charset=utf-8";
  const std::string json(jsonType);
  // Here ok comes before error, while the refusals for an empty or invalid address have error
  // first. The comparison is by text, so both orders have to stay as they are.
  const std::string badJSON = R"({"ok":false,"error":"请求体不是合法 JSON"})";
  // A trailing slash makes a different, unknown path, and that is decided before the method or
  // body matters. A body that does not decode (an array, a number as url, a missing brace) gets
  // the JSON error, whereas null and an object without url decode to an empty address and get the
  // address error.
  const Case cases[] = {
      {http::verb::get, "/favicon.ico", "", 404, text, notFound},
      {http::verb::get, "/api/connect/", "", 404, text, notFound},
      {http::verb::post, "/api/activate/", "{}", 404, text, notFound},
      {http::verb::post, "/api/connect/", R"({"url":"http://10.0.0.5"})", 404, text, notFound},
      {http::verb::get, "/api/version/?fresh=1", "", 404, text, notFound},
      {http::verb::get, "/api/connect", "", 405, json, R"({"ok":false,"error":"仅支持 POST"})"},
      {http::verb::put, "/api/update", "", 405, json, R"({"ok":false,"error":"仅支持 POST"})"},
      {http::verb::get, "/api/activate", "", 405, json, R"({"ok":false,"error":"仅支持 POST"})"},
      {http::verb::post, "/api/version", "", 405, json, R"({"error":"仅支持 GET"})"},
      {http::verb::post, "/api/connect", "not json", 400, json, badJSON},
      {http::verb::post, "/api/connect", "", 400, json, badJSON},
      {http::verb::post, "/api/connect", R"({"url":7})", 400, json, badJSON},
      {http::verb::post, "/api/connect", R"(["http://10.0.0.5"])", 400, json, badJSON},
      {http::verb::post, "/api/connect", R"({"url":"http://10.0.0.5")", 400, json, badJSON},
      {http::verb::post, "/api/connect", R"({"url":""})", 400, json, R"({"error":"地址不能为空","ok":false})"},
      {http::verb::post, "/api/connect", "null", 400, json, R"({"error":"地址不能为空","ok":false})"},
      {http::verb::post, "/api/connect", R"({"server":"http://10.0.0.5"})", 400, json,
       R"({"error":"地址不能为空","ok":false})"},
      {http::verb::post, "/api/connect", R"({"url":"ftp://<h>"})", 400, json,
       R"({"error":"地址须为 http/https URL，例如 https://desk.example.com","ok":false})"},
      {http::verb::post, "/api/update", "", 409, json, R"({"error":"当前已是最新版本","ok":false})"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(http::to_string(c.method)) + " " + c.target + " " + c.body;
    HttpResponse res = send(c.method, c.target, c.body);
    EXPECT_EQ(res.result_int(), c.status) << label;
    EXPECT_EQ(res[http::field::content_type], c.contentType) << label;
    EXPECT_EQ(res.body(), c.reply) << label;
    // Cache-Control belongs to the exact path /api/version, even when the method is refused. Beast
    // gives an empty string for an absent field, so the other rows assert that the header is not
    // there.
    EXPECT_EQ(res[http::field::cache_control], c.target == "/api/version" ? "no-store" : "") << label;
  }
  EXPECT_TRUE(navigated().empty());
  EXPECT_EQ(activated(), 0);
  EXPECT_FALSE(std::filesystem::exists(configPath));
  EXPECT_EQ(conf.Current(), "http://127.0.0.1:8081");
}

// Each row sets the window state, sends one activation and checks the reply together with its side
// effects, so the rows also pin the order of the steps: check the address, bring the window
// forward, then switch.
TEST_F(SettingsHandlerTest, ActivateBringsTheWindowForwardAndSendsItToAnAddressForThisRunOnly) {
  const std::string json(jsonType);
  const std::string ok = R"({"ok":true})";
  const std::string notReady = R"({"error":"主窗口尚未就绪","ok":false})";
  struct Case {
    std::string body;
    bool windowReady;
    unsigned status;
    std::string reply;
    // Whether the callback ran, not whether it succeeded: it is true for the rows answered 409.
    bool activated;
    std::string navigatedTo;  // also the server in use afterwards; empty: neither changes
  };
  // The padded address is trimmed and, having no scheme, gets https. A valid address sent while
  // there is no window changes nothing, so a client can repeat the request. The ftp address and
  // the broken JSON are refused before the callback is reached.
  const Case cases[] = {
      {"{}", true, 200, ok, true, ""},
      {R"({"url":""})", true, 200, ok, true, ""},
      {R"({"url":" 10.0.0.5:8081 "})", true, 200, ok, true, "https://10.0.0.5:8081"},
      {"{}", false, 409, notReady, true, ""},
      {R"({"url":"http://10.0.0.5:8081"})", false, 409, notReady, true, ""},
      {R"({"url":"ftp://<h>"})", true, 400,
       R"({"error":"地址须为 http/https URL，例如 https://desk.example.com","ok":false})", false, ""},
      {"not json", true, 400, R"({"ok":false,"error":"请求体不是合法 JSON"})", false, ""},
  };
  for (const auto& c : cases) {
    const std::string label = c.body + (c.windowReady ? "" : " (no window yet)");
    // Puts back the start address, which an earlier row may have replaced. Adopt does not write
    // the file, or the check for config.json after the loop would fail.
    conf.Adopt("http://127.0.0.1:8081");
    {
      // The lock has to end with this block: the activation callback takes the same mutex, which
      // is not recursive, so holding it across send would deadlock.
      std::lock_guard lock(mu);
      navs.clear();
      activations = 0;
      windowReady = c.windowReady;
    }
    HttpResponse res = send(http::verb::post, "/api/activate", c.body);
    EXPECT_EQ(res.result_int(), c.status) << label;
    EXPECT_EQ(res[http::field::content_type], json) << label;
    EXPECT_EQ(res.body(), c.reply) << label;
    EXPECT_EQ(activated(), c.activated ? 1 : 0) << label;
    EXPECT_EQ(navigated(), c.navigatedTo.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.navigatedTo})
        << label;
    EXPECT_EQ(conf.Current(), c.navigatedTo.empty() ? "http://127.0.0.1:8081" : c.navigatedTo) << label;
  }
  EXPECT_FALSE(std::filesystem::exists(configPath)) << "an address given at start is never saved";
  // An address taken over by activation also stays out of the list of recent servers, unlike one
  // chosen through connect.
  EXPECT_TRUE(conf.recentList().empty());
}

// Follows a connect from body to disk: the address is normalized, passed to navigation, returned
// in the reply and stored in the configuration file.
TEST_F(SettingsHandlerTest, ConnectSavesNavigatesThenAnswers) {
  struct Case {
    std::string body;
    std::string address;
  };
  // The key matches in any case and unknown keys are ignored. A bare localhost gets http, where
  // other bare hosts get https. Text after the first complete JSON value is ignored, and angle
  // brackets in the query are percent-encoded. The last body is 27 bytes of JSON and 6000 spaces,
  // so the object ends well within the part that is read.
  const Case cases[] = {
      {R"({"url":"http://10.0.0.5:8081"})", "http://10.0.0.5:8081"},
      {R"({"URL":" localhost:9000 ","other":1})", "http://localhost:9000"},
      {R"({"url":"https://a.example/?x=1&y=<2>"} and then anything)", "https://a.example/?x=1&y=%3C2%3E"},
      // Only the first 4096 bytes are read: a value that ends within them is enough.
      {R"({"url":"https://b.example"})" + std::string(6000, ' '), "https://b.example"},
  };
  std::vector<std::string> addresses;
  for (const auto& c : cases) {
    HttpResponse res = send(http::verb::post, "/api/connect", c.body);
    // The callback has run by the time there is a reply to send.
    ASSERT_FALSE(navigated().empty());
    EXPECT_EQ(navigated().back(), c.address);
    EXPECT_EQ(res.result_int(), 200u) << c.body;
    EXPECT_EQ(res[http::field::content_type], jsonType);
    // Built with the service's own JSON writer because one address contains an ampersand, which
    // the writer escapes; the literal form is checked after the loop.
    EXPECT_EQ(res.body(), util::json::write(boost::json::object{{"ok", true}, {"url", c.address}}));
    EXPECT_EQ(conf.Current(), c.address);
    // Inserted at the front because the saved list has the newest address first.
    addresses.insert(addresses.begin(), c.address);
  }
  EXPECT_EQ(navigated().size(), std::size(cases));
  // Reads the file back from disk instead of asking conf: the current server is the last one
  // connected to, followed by all four addresses.
  EXPECT_EQ(loadDesktopConfig(configPath), (desktopConfig{addresses.front(), addresses}));
  // The reply's JSON is HTML-safe.
  EXPECT_EQ(send(http::verb::post, "/api/connect", R"({"url":"http://h/?a=1&b=2"})").body(),
            R"({"ok":true,"url":"http://h/?a=1\u0026b=2"})");

  // A value cut off at 4096 bytes does not decode.
  HttpResponse cut =
      send(http::verb::post, "/api/connect", R"({"url":"https://c.example")" + std::string(6000, ' ') + "}");
  // The object opens with 26 bytes, so after 6000 spaces its closing brace is at offset 6026,
  // beyond the 4096 bytes that are decoded. What remains is an unfinished object, and the server
  // in use stays the one from the previous request.
  EXPECT_EQ(cut.result_int(), 400u);
  EXPECT_EQ(cut.body(), R"({"ok":false,"error":"请求体不是合法 JSON"})");
  EXPECT_EQ(conf.Current(), "http://h/?a=1&b=2");
}

TEST_F(SettingsHandlerTest, PageModesAndTheUnreachableAddress) {
  // Connecting directly on conf gives the page a known current server and one recent entry, both
  // of which the DATA check below expects.
  ASSERT_TRUE(conf.Connect("http://10.0.0.9"));
  struct Case {
    http::verb method;
    std::string target;
    std::string title;
    std::string warning;  // the address inside the warning, or "" for none
  };
  const std::string pick = "Halvix · 选择服务器", settings = "Halvix · 服务器设置";
  // Only the first pick value counts and it must be exactly 1, so pick=0&pick=1 shows the settings
  // page and so do true and 11. The first unreachable value is used too: it is URL-decoded, with
  // plus read as a space, and then HTML-escaped. An empty one gives no warning.
  const Case cases[] = {
      {http::verb::get, "/?pick=1", pick, ""},
      {http::verb::get, "/?pick=1&pick=0", pick, ""},
      {http::verb::post, "/?pick=1", pick, ""},
      {http::verb::get, "/", settings, ""},
      {http::verb::get, "/?pick=true", settings, ""},
      {http::verb::get, "/?pick=11", settings, ""},
      {http::verb::get, "/?pick=0&pick=1", settings, ""},
      {http::verb::get, "/?unreachable=http%3A%2F%2F10.0.0.5%3A8081", settings, "http://10.0.0.5:8081"},
      {http::verb::get, "/?unreachable=a+b%3Cscript%3E&unreachable=c", settings, "a b&lt;script&gt;"},
      {http::verb::get, "/?pick=1&unreachable=", pick, ""},
  };
  for (const auto& c : cases) {
    HttpResponse res = send(c.method, c.target);
    EXPECT_EQ(res.result_int(), 200u) << c.target;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(title(res), c.title) << c.target;
    // For a row without a warning this looks for the warning with an empty code element, which
    // must not be found: an empty address may not produce a warning box.
    const auto warn = res.body().find("<div class=\"warn\">⚠ 无法打开 <code>" + c.warning + "</code>");
    EXPECT_EQ(warn != std::string::npos, !c.warning.empty()) << c.target;
    EXPECT_NE(res.body().find(R"(const DATA = {"current":"http://10.0.0.9","recent":["http://10.0.0.9"]};)"),
              std::string::npos);
  }
}

TEST_F(SettingsHandlerTest, VersionChecksWhenStaleOrAskedToRefresh) {
  const std::string listing = ReleaseTree::listingPath();
  // Replaces the fixture's listing before anything has been checked, so the first request finds a
  // version newer than the running 0.0.61.
  tree.list({"0.0.60", "0.0.62"});
  HttpResponse first = send(http::verb::get, "/api/version");
  EXPECT_EQ(tree.hits(listing), 1);  // a new updater has never checked
  EXPECT_EQ(first.result_int(), 200u);
  EXPECT_EQ(first[http::field::content_type], jsonType);
  EXPECT_EQ(first[http::field::cache_control], "no-store");
  // The reply is the updater's state in the updater's own JSON form; comparing with the state
  // afterwards works because nothing changes it in between.
  EXPECT_EQ(first.body(), update::writeJSON(upd.state()));
  EXPECT_NE(first.body().find(R"("latest":"0.0.62","hasUpdate":true)"), std::string::npos) << first.body();

  // Only fresh=1 forces a check. With fresh=true the earlier result is still recent enough, so the
  // listing is not fetched again and the count stays at 1.
  send(http::verb::get, "/api/version?fresh=true");
  EXPECT_EQ(tree.hits(listing), 1);
  // From now on the listing fails, so the refresh shows two things: the count rises to 2, and the
  // failure is reported inside the reply's error field.
  tree.route(listing, test::serve(500, "oops"));
  HttpResponse refreshed = send(http::verb::get, "/api/version?fresh=1");
  EXPECT_EQ(tree.hits(listing), 2);
  EXPECT_NE(refreshed.body().find(R"("error":"版本目录拉取失败：HTTP 500")"), std::string::npos) << refreshed.body();
}

// Keeps one update in progress by holding back its download, so that the second request is sure to
// arrive while the first is still running.
TEST_F(SettingsHandlerTest, UpdateStartsOnceAndRefusesWhileRunning) {
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  util::Signal release;
  tree.route(ReleaseTree::executablePath("0.0.62"), [&](test::ScriptedHttpServer::Exchange& ex) {
    // The time limit keeps a failed test from blocking the download server for good.
    release.waitFor(10s);
    ex.respond(404, "gone");
  });
  // The updater must know of the newer version first; without this check it would answer 409, as
  // it does when it is already up to date.
  upd.check();
  HttpResponse started = send(http::verb::post, "/api/update");
  EXPECT_EQ(started.result_int(), 200u);
  EXPECT_EQ(started[http::field::content_type], jsonType);
  EXPECT_EQ(started.body(), R"({"ok":true})");
  EXPECT_TRUE(upd.state().Updating);

  HttpResponse again = send(http::verb::post, "/api/update");
  EXPECT_EQ(again.result_int(), 409u);
  EXPECT_EQ(again.body(), R"({"error":"更新正在进行中","ok":false})");

  release.fire();
  // Waits for the 404 to end the update before the test returns, because the download route refers
  // to the local signal.
  EXPECT_TRUE(waitUntil([&] { return !upd.state().Updating; }));
}

// DNS rebinding: a foreign name resolving to 127.0.0.1 makes the browser send that name.
TEST_F(SettingsHandlerTest, AnswersOnlyRequestsAddressedToItself) {
  const std::pair<std::vector<std::pair<std::string, std::string>>, unsigned> cases[] = {
      {{{"Host", "127.0.0.1:17700"}}, 200},
      {{{"Host", "localhost:17700"}}, 200},
      {{{"Host", "LocalHost:17700"}}, 200},
      {{}, 403},
      {{{"Host", ""}}, 403},
      {{{"Host", "evil.example:17700"}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "127.0.0.1:17701"}}, 403},
      {{{"Host", "127.0.0.1:1770"}}, 403},
      {{{"Host", "localhost.evil.example:17700"}}, 403},
      {{{"Host", "127.0.0.1:17700"}, {"Host", "evil.example:17700"}}, 403},
  };
  for (const auto& [headers, status] : cases) {
    // The page and the API are both tried, since the Host check has to cover reading as well as
    // changing.
    for (const std::string target : {"/", "/api/version"}) {
      HttpResponse res = handler.handle(request(http::verb::get, target, "", headers));
      EXPECT_EQ(res.result_int(), status) << target << " " << (headers.empty() ? "(no host)" : headers[0].second);
      if (status == 403) {
        EXPECT_EQ(res.body(), "403 forbidden");
      }
    }
  }
  // Three rows pass and each asks for the version, but the second and third find the first check
  // still recent, so the listing is fetched once.
  EXPECT_EQ(tree.hits(ReleaseTree::listingPath()), 1);  // only the one request that got through checked
}

// A page of another site in any browser on this machine can post to the service.
TEST_F(SettingsHandlerTest, ChangesStateOnlyForItsOwnPage) {
  // A newer version has to be known, so that an update request that passes the guard really has
  // something to start.
  tree.list({"0.0.62"});
  upd.check();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // An Origin must match the host that the request itself names, port included. Sec-Fetch-Site
  // passes as same-origin or none, and a cross-site value is refused even next to a matching
  // Origin. A request with neither header passes, as a client that is not a browser would send it.
  const std::pair<Headers, bool> cases[] = {
      {{{"Origin", "https://evil.example"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "http://127.0.0.1:17700.evil.example"}}, false},
      {{{"Origin", "http://127.0.0.1:17701"}}, false},
      {{{"Origin", "http://localhost:17700"}}, false},  // the request named 127.0.0.1
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Origin", "http://127.0.0.1:17700"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Origin", "http://127.0.0.1:17700"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Sec-Fetch-Site", "none"}}, true},
      {{}, true},
  };
  for (const auto& [headers, allowed] : cases) {
    Headers all = headers;
    // A correct Host and secret are added to each row, so that a refusal can only come from the
    // headers under test.
    all.emplace_back("Host", std::string(ownHost));
    all.emplace_back(std::string(activationSecretHeader), testSecret);
    HttpResponse connect =
        handler.handle(request(http::verb::post, "/api/connect", R"({"url":"http://10.0.0.7"})", all));
    HttpResponse update = handler.handle(request(http::verb::post, "/api/update", "", all));
    HttpResponse activate = handler.handle(request(http::verb::post, "/api/activate", "{}", all));
    const std::string label = headers.empty() ? "(none)" : headers[0].first + ": " + headers[0].second;
    if (allowed) {
      EXPECT_EQ(connect.result_int(), 200u) << label;
      // Only the guard is checked here: the first allowed row may start the update, and a later
      // one may then be told that it is running.
      EXPECT_NE(update.result_int(), 403u) << label;
      EXPECT_EQ(activate.result_int(), 200u) << label;
    } else {
      EXPECT_EQ(connect.result_int(), 403u) << label;
      EXPECT_EQ(connect.body(), refusedText);
      EXPECT_EQ(update.result_int(), 403u) << label;
      EXPECT_EQ(update.body(), refusedText);
      EXPECT_EQ(activate.result_int(), 403u) << label;
      EXPECT_EQ(activate.body(), refusedText);
    }
  }
  // Three rows are allowed. Each navigates once, through connect, because the activation body
  // names no address, and each activates once.
  EXPECT_EQ(navigated().size(), 3u);
  EXPECT_EQ(activated(), 3);

  // The page on localhost posts with its own origin.
  const Headers local{{"Host", "localhost:17700"}, {"Origin", "http://localhost:17700"}};
  // These headers carry no activation secret, and the connect still succeeds: it depends on the
  // origin and the user's consent, not on the secret.
  EXPECT_EQ(
      handler.handle(request(http::verb::post, "/api/connect", R"({"url":"http://10.0.0.8"})", local)).result_int(),
      200u);
}

// Any page can script the settings page: a connect goes ahead only with the user's
// consent, asked for the address it would save, before anything is saved.
TEST_F(SettingsHandlerTest, ConnectWaitsForTheUsersConsentAndWithoutItChangesNothing) {
  {
    std::lock_guard lock(mu);
    consentRefusal = "用户未同意切换服务器";
  }
  HttpResponse refused = send(http::verb::post, "/api/connect", R"({"url":" 10.0.0.7:8443 "})");
  EXPECT_EQ(refused.result_int(), 403u);
  EXPECT_EQ(refused.body(), R"({"error":"用户未同意切换服务器","ok":false})");
  // The user is asked about the trimmed address with its scheme, the form that would be saved, not
  // about the text that was sent.
  EXPECT_EQ(consentsAsked(), std::vector<std::string>{"https://10.0.0.7:8443"});
  EXPECT_TRUE(navigated().empty());
  EXPECT_FALSE(std::filesystem::exists(configPath));
  EXPECT_EQ(conf.Current(), "http://127.0.0.1:8081");

  // An address that is no address is refused for itself, without a question.
  EXPECT_EQ(send(http::verb::post, "/api/connect", R"({"url":"ftp://<h>"})").result_int(), 400u);
  // Still one question: the address is checked before the user is bothered.
  EXPECT_EQ(consentsAsked().size(), 1u);

  {
    std::lock_guard lock(mu);
    consentRefusal.clear();
  }
  EXPECT_EQ(send(http::verb::post, "/api/connect", R"({"url":"10.0.0.7:8443"})").result_int(), 200u);
  EXPECT_EQ(navigated(), std::vector<std::string>{"https://10.0.0.7:8443"});
  EXPECT_EQ(conf.Current(), "https://10.0.0.7:8443");

  // A copy, so the fixture's handler keeps its callback. Without a consent callback there is
  // nobody to ask, and that counts as a refusal.
  settingsHandler without = handler;
  without.consent = nullptr;
  EXPECT_EQ(without.handle(request(http::verb::post, "/api/connect", R"({"url":"10.0.0.9"})")).result_int(), 403u);
  EXPECT_EQ(conf.Current(), "https://10.0.0.7:8443");
}

// Only a program that can read the profile's lock file may hand a start over: a page can
// post with the service's own origin, and a local program with none.
TEST_F(SettingsHandlerTest, ActivateNeedsTheSecretOfThisRun) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string header(activationSecretHeader);
  const std::string secret = testSecret;
  // Wrong values are derived from the right one: first character dropped, one added, first one
  // changed at equal length. Comparing only a prefix or only the length would let one of them
  // through. The right value sent twice is refused as well.
  const std::pair<Headers, bool> cases[] = {
      {{}, false},
      {{{header, ""}}, false},
      {{{header, secret.substr(1)}}, false},
      {{{header, secret + "0"}}, false},
      {{{header, "f" + secret.substr(1)}}, false},
      {{{header, secret}, {header, secret}}, false},
      {{{header, secret}}, true},
      {{{header, secret}, {"Origin", "http://127.0.0.1:17700"}}, true},
  };
  for (const auto& [headers, allowed] : cases) {
    Headers all = headers;
    all.emplace_back("Host", std::string(ownHost));
    HttpResponse res =
        handler.handle(request(http::verb::post, "/api/activate", R"({"url":"http://10.0.0.7"})", all));
    const std::string label = headers.empty() ? "(none)" : headers[0].second;
    EXPECT_EQ(res.result_int(), allowed ? 200u : 403u) << label;
    if (!allowed) {
      EXPECT_EQ(res.body(), R"({"error":"拒绝未持有本机客户端凭据的请求","ok":false})") << label;
    }
  }
  // Only the last two rows may reach the callback; a refused request must be stopped before it.
  EXPECT_EQ(activated(), 2);
  settingsHandler secretless = handler;
  // With no secret configured, an empty header would equal it. The request must still be refused,
  // so an unset secret shuts activation off instead of opening it to everyone.
  secretless.activationSecret.clear();
  EXPECT_EQ(secretless.handle(request(http::verb::post, "/api/activate", "{}", {{"Host", std::string(ownHost)},
                                                                                {header, ""}}))
                .result_int(),
            403u);
}

TEST_F(SettingsHandlerTest, RefusedRequestsChangeNothing) {
  tree.list({"0.0.62"});
  upd.check();
  // Host and secret are right and only the Origin is foreign, so the requests would take effect if
  // that one check were skipped or came too late.
  const std::vector<std::pair<std::string, std::string>> foreign{
      {"Host", std::string(ownHost)}, {"Origin", "https://evil.example"}, {std::string(activationSecretHeader), testSecret}};
  // The replies are ignored on purpose; this test looks only at what is left behind: no
  // navigation, no activation, no file, the same server and no running update.
  handler.handle(request(http::verb::post, "/api/connect", R"({"url":"http://10.0.0.7"})", foreign));
  handler.handle(request(http::verb::post, "/api/update", "", foreign));
  handler.handle(request(http::verb::post, "/api/activate", R"({"url":"http://10.0.0.7"})", foreign));
  EXPECT_TRUE(navigated().empty());
  EXPECT_EQ(activated(), 0);
  EXPECT_FALSE(std::filesystem::exists(configPath));
  EXPECT_EQ(conf.Current(), "http://127.0.0.1:8081");
  EXPECT_FALSE(upd.state().Updating);
}

// ---- The service over real sockets ----

// Sends `raw` on a new connection and reads until the server closes it or `limit` has
// passed; what was read, and whether the server closed.
struct Exchange {
  std::string text;
  // Set on any read error, so a reset counts as closed too; it stays false when the time limit ran
  // out first.
  bool closed = false;
};
// Connects and writes with blocking calls, then reads asynchronously, because that lets run_for
// put a limit on the wait. The optional middle step runs between writing and reading and gets the
// result text, so whatever it reads itself becomes part of the result. A refused connection
// throws.
Exchange talk(int port, const std::string& raw, std::chrono::milliseconds limit = 10s,
              const std::function<void(tcp::socket&, std::string&)>& middle = nullptr) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  net::write(socket, net::buffer(raw));
  Exchange out;
  if (middle) middle(socket, out.text);
  // Held in a variable so that the completion handler can start the next read. It and the buffer
  // are captured by reference, which works because handlers run only inside run_for, before this
  // function returns.
  std::function<void()> readMore;
  char chunk[4096];
  readMore = [&] {
    socket.async_read_some(net::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
      out.text.append(chunk, n);
      if (ec) {
        out.closed = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  // Returns as soon as no read is pending, that is once the server has closed, and otherwise when
  // the limit is reached.
  ioc.run_for(limit);
  return out;
}

// Moves on by one character after each hit, so overlapping matches are counted too.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Adds a running server to the handler fixture. Its members are destroyed before those of the base
// class, so the server is stopped while the configuration, updater and mutex that its handler uses
// still exist.
class SettingsServerTest : public SettingsHandlerTest {
 protected:
  void start(ServiceLimits limits = {}) {
    // Port 0 lets the system choose a free one, so tests do not collide. The real port is known
    // only after binding, and both the Host line and the handler's address are made from it.
    auto bound = SettingsServer::bind(0, 1);
    ASSERT_TRUE(bound) << bound.error().text;
    server = std::move(*bound);
    host = "127.0.0.1:" + std::to_string(server->port());
    // A second handler, separate from the fixture's, because that one accepts only port 17700. The
    // server shares ownership, so a request still running can keep its handler alive.
    server->start(std::make_shared<const settingsHandler>(
                      settingsHandler{conf, upd,
                                      [this](std::string address) {
                                        std::this_thread::sleep_for(50ms);  // a slow callback still comes first
                                        std::lock_guard lock(mu);
                                        navs.push_back(std::move(address));
                                      },
                                      server->address(), activator(), consenter(), testSecret}),
                  limits);
  }
  // Completes a request head. Anything in extra must consist of whole lines that each end in CRLF,
  // because the final CRLF added here is the empty line that ends the head.
  std::string head(const std::string& line, const std::string& extra = "") {
    return line + "\r\nHost: " + host + "\r\n" + extra + "\r\n";
  }

  std::unique_ptr<SettingsServer> server;
  std::string host;
};

// Sends four requests in one write on one connection. Each must be read to the end of its body
// before the next can be recognized, and only the last asks for the connection to be closed.
TEST_F(SettingsServerTest, ServesRequestsOneAfterAnotherOnAConnection) {
  start();
  // Far longer than the 4096 bytes that are decoded, but the object is complete after 30 bytes, so
  // this connect succeeds and the padding is only read past.
  const std::string big = R"({"url":"http://10.0.0.5:8081"})" + std::string(100000, ' ');
  // The closing brace is at offset 5024 and is never decoded, so this one gets 400; the bytes
  // after the limit still have to be consumed, or they would be taken for the next request.
  const std::string cut = R"({"url":"http://10.0.0.6")" + std::string(5000, ' ') + "}";
  Exchange ex = talk(server->port(),
                     head("GET /favicon.ico HTTP/1.1") +
                         head("POST /api/connect HTTP/1.1", "Content-Length: " + std::to_string(cut.size()) + "\r\n") +
                         cut + head("HEAD /?pick=1 HTTP/1.1") +
                         head("POST /api/connect HTTP/1.1",
                              "Content-Length: " + std::to_string(big.size()) + "\r\nConnection: close\r\n") +
                         big);
  EXPECT_TRUE(ex.closed);
  // One status line per request, in order: 404, 400, 200 for the HEAD and 200 for the last
  // connect.
  EXPECT_EQ(count(ex.text, "HTTP/1.1 "), 4u) << ex.text;
  EXPECT_NE(ex.text.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(ex.text.find("\r\n\r\n404 page not found"), std::string::npos);
  EXPECT_NE(ex.text.find(R"({"ok":false,"error":"请求体不是合法 JSON"})"), std::string::npos);
  // HEAD: the page's headers without the page.
  EXPECT_NE(ex.text.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(ex.text.find("<html"), std::string::npos);
  EXPECT_TRUE(ex.text.ends_with(R"({"ok":true,"url":"http://10.0.0.5:8081"})")) << ex.text.substr(ex.text.size() - 200);
  // No waiting is needed: the reply is sent after the slow callback has returned. The cut request
  // must not have navigated.
  EXPECT_EQ(navigated(), std::vector<std::string>{"http://10.0.0.5:8081"});

  Exchange foreign = talk(server->port(), "GET / HTTP/1.1\r\nHost: rebound.example:" + std::to_string(server->port()) +
                                              "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(foreign.text.starts_with("HTTP/1.1 403 Forbidden\r\n")) << foreign.text;

  // Something that is not HTTP gets an answer, but the connection is then closed, as there is no
  // telling where a next request would begin.
  Exchange garbage = talk(server->port(), "NONSENSE\r\n\r\n");
  EXPECT_TRUE(garbage.closed);
  EXPECT_TRUE(garbage.text.starts_with("HTTP/1.1 400 Bad Request\r\n")) << garbage.text;
}

TEST_F(SettingsServerTest, AnswersExpectContinueBeforeTheBody) {
  start();
  const std::string body = R"({"url":"http://10.0.0.5"})";
  Exchange ex =
      talk(server->port(),
           head("POST /api/connect HTTP/1.1",
                "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n"),
           10s, [&](tcp::socket& socket, std::string& got) {
             char chunk[256];
             // Holds the body back until a blank line arrives, which ends the interim reply. A
             // server that waited for the body first would leave both sides waiting.
             while (got.find("\r\n\r\n") == std::string::npos) {
               got.append(chunk, socket.read_some(net::buffer(chunk)));
             }
             net::write(socket, net::buffer(body));
           });
  // The interim reply must be followed directly by the final one, with no other reply in between.
  EXPECT_TRUE(ex.text.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << ex.text;
}

TEST_F(SettingsServerTest, SlowAndIdleClientsAreCut) {
  start({300ms, 300ms});
  const auto begin = std::chrono::steady_clock::now();
  // Three places to stall: nothing sent at all, a head without its final empty line, and a body
  // with 1 of the 100 announced bytes.
  Exchange idle = talk(server->port(), "", 10s);
  Exchange partial = talk(server->port(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n", 10s);
  Exchange shortBody = talk(server->port(), head("POST /api/connect HTTP/1.1", "Content-Length: 100\r\n") + "{", 10s);
  EXPECT_TRUE(idle.closed && partial.closed && shortBody.closed);
  // Cut connections get no reply, not even an error page.
  EXPECT_EQ(idle.text + partial.text + shortBody.text, "");
  // Each talk would wait 10 seconds by itself, so staying under 5 for all three shows that the
  // server ended them; three waits of 300 ms take about one second.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

  // After an answer, a kept-alive connection waits only as long for the next request.
  Exchange kept = talk(server->port(), head("GET /favicon.ico HTTP/1.1"), 10s);
  EXPECT_TRUE(kept.closed);
  EXPECT_TRUE(kept.text.starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(SettingsServerTest, StoppingClosesOpenConnections) {
  start();  // 10-second limits: stopping must not wait them out
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::address_v4::loopback(), static_cast<unsigned short>(server->port())});
  // An answered request shows the connection is being served; it then waits for the next.
  net::write(socket, net::buffer(head("GET /favicon.ico HTTP/1.1")));
  std::string got;
  net::read_until(socket, net::dynamic_buffer(got), "404 page not found");
  const auto begin = std::chrono::steady_clock::now();
  // Destroying the server is what stops it, and this call must return without waiting for the idle
  // connection's limit.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  char c;
  boost::system::error_code ec;
  // Uses the overload that reports through ec, because the error is the expected result here and
  // the other one would throw.
  socket.read_some(net::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);
}

// A handler that waits on something else (here the user's answer to a question) does not
// hold up the server's end: the end waits up to its limit, and the thread, finishing
// later, still has what it uses.
TEST_F(SettingsServerTest, StoppingDoesNotWaitForAHandlerThatWaitsOnSomethingElse) {
  // Two signals fix the order: asking tells the test that the handler is inside the consent
  // callback, and answered lets that callback go on.
  util::Signal answered;
  util::Signal asking;
  {
    std::lock_guard lock(mu);
    consentRefusal = "用户未同意切换服务器";
  }
  ServiceLimits limits;
  limits.stopLimit = 300ms;
  auto bound = SettingsServer::bind(0, 1);
  ASSERT_TRUE(bound) << bound.error().text;
  server = std::move(*bound);
  host = "127.0.0.1:" + std::to_string(server->port());
  // Starts from a copy of the fixture's handler instead of calling start(), because the consent
  // callback has to be replaced and the address set to the bound port.
  settingsHandler waiting = handler;
  waiting.address = server->address();
  // The signals are captured by reference and must outlive the call, while the fixture's callback
  // is moved into the lambda. The question is recorded only after the wait, that is, once the
  // server is already gone.
  waiting.consent = [&, asks = consenter()](const std::string& address) {
    asking.fire();
    answered.waitFor(10s);
    return asks(address);
  };
  server->start(std::make_shared<const settingsHandler>(std::move(waiting)), limits);
  const std::string body = R"({"url":"10.0.0.7"})";
  // Runs on a thread of its own, because the request stays unanswered while the test goes on to
  // destroy the server.
  std::thread client([&] {
    talk(server->port(), head("POST /api/connect HTTP/1.1", "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                             body);
  });
  ASSERT_TRUE(asking.waitFor(5s));
  const auto begin = std::chrono::steady_clock::now();
  server.reset();
  // The bound lies between the 300 ms stop limit and the 10 seconds the callback would wait, so a
  // destructor that waited for the handler would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  answered.fire();
  client.join();
  // The question on record shows that the handler went on after the server's end and could still
  // use the fixture; the refusal then kept it from navigating.
  EXPECT_EQ(consentsAsked(), std::vector<std::string>{"https://10.0.0.7"});
  EXPECT_TRUE(navigated().empty());
}

// Connections that end at once, several at a time: each is answered and the service
// keeps accepting, also when a connection is over before the accept that started it has
// been wound up.
TEST_F(SettingsServerTest, KeepsServingThroughManyShortConnections) {
  start();
  constexpr int clients = 4, each = 250;
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      // A refused connection throws; on this thread it would end the whole test program.
      try {
        for (int i = 0; i < each; ++i) {
          Exchange ex = talk(server->port(), "NONSENSE\r\n\r\n", 5s);
          // Leaves the loop without an assertion; the total then falls short of 4 times 250, and
          // the check after the joins reports it.
          if (!ex.closed || !ex.text.starts_with("HTTP/1.1 400 Bad Request\r\n")) return;
          ++answered;
        }
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, clients * each);
}

// Listening acceptors on `count` consecutive ports; empty when no such run was free.
std::vector<std::unique_ptr<tcp::acceptor>> occupy(net::io_context& ioc, int count) {
  // The system picks the first port and the following ones are tried in turn. If one is taken, all
  // held so far are released at the end of the round and a new start is tried, at most 50 times.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<std::unique_ptr<tcp::acceptor>> held;
    held.push_back(std::make_unique<tcp::acceptor>(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)));
    const int first = held[0]->local_endpoint().port();
    // The last port needed is first + count - 1, which may be at most 65535. For 20 ports, 65516
    // is the highest usable start.
    if (first + count > 65536) continue;
    for (int p = first + 1; p < first + count; ++p) {
      try {
        held.push_back(std::make_unique<tcp::acceptor>(
            ioc, tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(p))));
      } catch (const boost::system::system_error&) {
        break;
      }
    }
    if (static_cast<int>(held.size()) == count) return held;
  }
  return {};
}

// What a later start of the client sends passes the guards, and a window not shown yet
// is asked for again until the deadline.
TEST_F(SettingsServerTest, ALaterStartsRequestIsAnsweredOnceTheWindowIsThere) {
  start();
  using clock = std::chrono::steady_clock;
  // An empty address asks only for the window; the checks below show one activation and no
  // navigation.
  ASSERT_TRUE(requestActivation(server->address(), testSecret, "", clock::now() + 5s));
  EXPECT_EQ(activated(), 1);
  EXPECT_TRUE(navigated().empty());

  // Takes the lock because the server's thread reads the flag in the activation callback.
  auto setReady = [this](bool ready) {
    std::lock_guard lock(mu);
    windowReady = ready;
  };
  setReady(false);
  std::thread shows([&] {
    std::this_thread::sleep_for(500ms);
    setReady(true);
  });
  auto asked = requestActivation(server->address(), testSecret, "10.0.0.9:8081", clock::now() + 5s);
  shows.join();
  ASSERT_TRUE(asked) << asked.error().text;
  // At least three: the one from the first request, at least one refused while there was no
  // window, and the one that succeeded. The exact number depends on how often the request is
  // repeated in those 500 ms.
  EXPECT_GE(activated(), 3);
  // Repeating the request must not repeat the navigation: the refused attempts leave the address
  // alone, so it appears once.
  EXPECT_EQ(navigated(), std::vector<std::string>{"https://10.0.0.9:8081"});

  setReady(false);
  const auto before = clock::now();
  auto late = requestActivation(server->address(), testSecret, "", before + 600ms);
  ASSERT_FALSE(late);
  // When the deadline passes, the caller gets the service's own reason, not a general timeout
  // message.
  EXPECT_EQ(late.error().text, "主窗口尚未就绪");
  EXPECT_LT(clock::now() - before, 2s);
}

TEST(ActivationRequest, OnlyTheServicesOwnAddressIsAskedAndAClosedOneFails) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (const std::string address : {"http://10.0.0.5:17700", "https://127.0.0.1:17700", "http://localhost:17700",
                                    "http://127.0.0.1", "http://127.0.0.1:17700/x", "127.0.0.1:17700", ""}) {
    auto asked = requestActivation(address, "secret", "", deadline);
    ASSERT_FALSE(asked) << address;
    EXPECT_EQ(asked.error().text, "设置页地址无效: " + address);
  }
  net::io_context ioc;
  // Binds once to learn a port that was free and closes it again, so that the request below finds
  // nobody listening there.
  tcp::acceptor closed(ioc, {net::ip::address_v4::loopback(), 0});
  const int port = closed.local_endpoint().port();
  closed.close();
  auto refused = requestActivation("http://127.0.0.1:" + std::to_string(port), "secret", "", deadline);
  ASSERT_FALSE(refused);
  // Only checked for being there, since the wording of a failed connection may differ between
  // systems.
  EXPECT_FALSE(refused.error().text.empty());
}

TEST_F(SettingsHandlerTest, TakesTheNextPortWhenTheFirstIsTaken) {
  net::io_context ioc;
  auto taken = occupy(ioc, 1);
  ASSERT_EQ(taken.size(), 1u);
  const int first = taken[0]->local_endpoint().port();
  // The address is left empty because the port is not known yet. The request further down names
  // the real port and gets 200, so the handler has been given its address by the time it serves.
  auto server = listenSettings(first, settingsHandler{conf, upd, [](std::string) {}, "", activator()});
  ASSERT_NE(server, nullptr);
  const int port = server->port();
  EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_GT(port, first);
  // The search covers 20 ports including the first, so the highest possible result is first + 19.
  EXPECT_LT(port, first + 20);
  Exchange ex =
      talk(port, "GET /?pick=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ex.text.starts_with("HTTP/1.1 200 OK\r\n")) << ex.text.substr(0, 200);
  EXPECT_NE(ex.text.find("<title>Halvix · 选择服务器</title>"), std::string::npos);
}

TEST_F(SettingsHandlerTest, GivesUpWhenTwentyPortsAreTaken) {
  net::io_context ioc;
  // Holds the whole range that the search may try; the acceptors stay open until the end of the
  // test.
  auto taken = occupy(ioc, 20);
  ASSERT_EQ(taken.size(), 20u);
  const int first = taken[0]->local_endpoint().port();
  // Capturing starts after the ports are held and ends before the checks, so it contains just what
  // listenSettings prints.
  testing::internal::CaptureStderr();
  auto server = listenSettings(first, settingsHandler{conf, upd, [](std::string) {}, "", activator()});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(server, nullptr);
  // The whole output is compared, so the message must appear exactly once, name the first port and
  // have nothing around it.
  EXPECT_EQ(err, "设置页服务启动失败（" + std::to_string(first) + " 起的 20 个端口均被占用），服务器设置功能不可用\n");
}

}  // namespace
}  // namespace hxd::settings
