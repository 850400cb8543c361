/*
 * Checks the steps that come before the client can talk to a browser: finding an executable,
 * building its command line, choosing ports, and waiting until the DevTools endpoint names a
 * WebSocket address. It also checks the buffer that keeps the end of a stream of output. Places to
 * search, port sources and bind checks are passed in as plain data or lambdas, so most cases run
 * against a temporary directory or a scripted list. The port and endpoint tests also use real
 * loopback sockets, and the timing checks there leave wide margins for a slow machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "browser/find_chrome.hpp"
#include "browser/tail_buf.hpp"
#include "support/loopback_http_server.hpp"
#include "support/refusing_port.hpp"
#include "support/temp_dir.hpp"
#include "util/format.hpp"

namespace hxd::browser {
namespace {
using test::TempDir;
using namespace std::chrono_literals;

// Leaves a file that passes for a program. The temporary stream is closed at the end of its
// statement, so the text is on disk before the permissions change; owner_all includes the execute
// bit that the search path asks for on POSIX.
void touchExecutable(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// What findChrome found, as a path: Windows takes either separator.
std::filesystem::path found(const ProgramPlaces& places) {
  // Both named paths are empty, so only `places` decides. A miss becomes an empty path, which
  // makes a comparison fail with both values printed instead of dereferencing an error.
  auto r = findChrome("", "", places);
  return r ? std::filesystem::path(*r) : std::filesystem::path();
}

// A program in the search path is a file with its execute bit on POSIX, and a file
// with an executable extension on Windows.
#ifdef _WIN32
const std::string exe = ".exe";
#else
const std::string exe;
#endif

// A path that somebody named is final: the explicit one comes first, then the one from the
// environment, and a missing one is an error instead of a reason to search on.
TEST(FindChrome, ExplicitPathDecidesEvenWhenMissing) {
  TempDir dir;
  touchExecutable(dir / "bin/chromium");
  const ProgramPlaces places{.searchPath = dir / "bin"};
  const std::string named = dir / "bin/chromium";

  // The first round has a missing explicit path beside a good environment one, the second an empty
  // explicit path and a missing environment one. A working chromium sits in the search path both
  // times, so falling through to any later source would succeed and fail the test.
  for (const auto& [explicitPath, fromEnvironment] : {std::pair{dir / "nope", named}, {"", dir / "nope"}}) {
    auto missing = findChrome(explicitPath, fromEnvironment, places);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "指定的浏览器不存在: " + (dir / "nope"));
  }

  EXPECT_EQ(findChrome("", named, places), named);
  // Both paths exist here, so the result also shows that the explicit one wins over the
  // environment.
  EXPECT_EQ(findChrome(dir.str(), named, places), dir.str());  // any kind of entry counts
}

TEST(FindChrome, InstallLocationsThenRegisteredPathsThenSearchPath) {
  TempDir dir;
  // Every place lies under the temporary directory, so the order of the Windows locations can be
  // checked on any platform. The registered paths are tried in the order of this list.
  const ProgramPlaces places{.programFiles = dir / "pf",
                             .programFilesX86 = dir / "pf86",
                             .localAppData = dir / "local",
                             .searchPath = dir / "bin",
                             .registeredPaths = {dir / "user/Chrome/chrome.exe", dir / "machine/Chrome/chrome.exe",
                                                 dir / "user/Edge/msedge.exe", dir / "machine/Edge/msedge.exe"}};

  // The places are named but nothing exists in them yet, so a configured location alone must not
  // count as a find.
  EXPECT_FALSE(findChrome("", "", places));
  // Each step installs a browser that comes before every earlier one.
  const std::string steps[] = {
      dir / ("bin/microsoft-edge" + exe),
      dir / ("bin/chromium" + exe),
      dir / "machine/Edge/msedge.exe",
      dir / "user/Edge/msedge.exe",
      dir / "machine/Chrome/chrome.exe",
      dir / "user/Chrome/chrome.exe",
      dir / "pf86/Microsoft/Edge/Application/msedge.exe",
      dir / "local/Google/Chrome/Application/chrome.exe",
      dir / "pf/Google/Chrome/Application/chrome.exe",
  };
  // Files from earlier steps stay in place, so each round pits the new browser against all those
  // before it. After the third step, for example, both search path programs still exist and the
  // machine-wide Edge must win over them.
  for (const auto& path : steps) {
    touchExecutable(path);
    EXPECT_EQ(found(places), std::filesystem::path(path));
  }
}

// Registrations as installers and people leave them: quoted, padded, empty, or naming a
// browser that has been removed since.
TEST(FindChrome, RegisteredPathsAsTheyAreWritten) {
  TempDir dir;
  const std::string there = dir / "Apps/My Browser/chrome.exe";
  const std::string gone = dir / "Apps/Removed/chrome.exe";
  touchExecutable(there);
  const struct {
    std::vector<std::string> registered;
    std::string found;
  } cases[] = {
      {{there}, there},
      {{'"' + there + '"'}, there},
      {{" \"" + there + "\"\t"}, there},
      {{gone, '"' + gone + '"', there}, there},
      {{"", "\"\"", there}, there},
      {{gone}, ""},
  };
  // Blanks around an entry go first, then the quotes, so the padded case still yields the bare
  // path. An entry that is empty after that, or names a missing file, is passed over: with `gone`
  // listed twice before `there`, the third entry is the answer.
  for (const auto& c : cases) {
    auto r = findChrome("", "", {.registeredPaths = c.registered});
    EXPECT_EQ(r ? *r : "", c.found) << testing::PrintToString(c.registered);
  }
}

// Runs the search from a directory where each skipped form would hit a real file, so a wrongly
// accepted relative path shows up as a find.
TEST(FindChrome, UnsetBasesAndRelativePathsAreSkipped) {
  TempDir dir;
  // A relative install path, registered path or PATH entry would resolve in the working
  // directory; none counts.
  touchExecutable(dir / "Google/Chrome/Application/chrome.exe");
  touchExecutable(dir / ("chromium" + exe));
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in a directory that is
  // about to be removed.
  std::filesystem::current_path(dir.path());
  // The program bases are left unset: joining an empty one with the usual install path would give
  // the relative name of the file made above. On POSIX, ".:" holds both a dot and an empty entry,
  // and an empty entry traditionally means the working directory.
  auto r = findChrome("", "", {.searchPath = ".:", .registeredPaths = {"Google/Chrome/Application/chrome.exe"}});
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "未找到 Chrome/Chromium/Edge，请用 -chrome 指定可执行文件路径");
}

// What the arguments must hold whatever else they say: each input whole in its own
// argument (none can add a switch), and DevTools only for the client.
TEST(ChromeArgs, CarryTheInputsWholeAndKeepDevToolsToTheClient) {
  struct Case {
    std::string_view address;
    std::string_view profile;
    int port;
  };
  // The inputs carry blanks, quotes, backslashes and text that looks like a switch; the ports are
  // the two ends of the valid range and the usual one.
  const Case cases[] = {
      {"http://127.0.0.1:17700/?pick=1", "/home/u/.halvix-desktop", 9222},
      {"https://h.example/a b --remote-allow-origins=*", "/home/u/my profile --no-sandbox", 1},
      {"http://h.example/\"quoted\"", "C:\\Users\\Zhang San\\AppData\\Local\\halvix", 65535},
  };
  for (const auto& c : cases) {
    const auto args = chromeArgs(c.address, c.profile, c.port);
    std::map<std::string, std::string> values;
    for (const auto& arg : args) {
      ASSERT_TRUE(arg.starts_with("--")) << arg;
      // Splits at the first equals sign only, since a value may hold more: the second address ends
      // in "=*" and must still come back whole under --app.
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      // emplace refuses a name already present, so a switch given twice is caught here instead of
      // one value hiding the other.
      EXPECT_TRUE(values.emplace(name, eq == std::string::npos ? "" : arg.substr(eq + 1)).second) << name << " twice";
    }
    // Indexing adds an empty value for a switch that is absent, so a missing switch fails the
    // comparison. The last check uses count, which adds nothing.
    EXPECT_EQ(values["--app"], c.address);
    EXPECT_EQ(values["--user-data-dir"], c.profile);
    EXPECT_EQ(values["--remote-debugging-port"], std::to_string(c.port));
    EXPECT_EQ(values["--remote-debugging-address"], "127.0.0.1");
    // A page's WebSocket handshake carries an Origin, the client's does not: allowing
    // none keeps the pages out.
    EXPECT_EQ(values.count("--remote-allow-origins"), 0u);
  }
}

TEST(TailBuf, KeepsTheLast8192Bytes) {
  tailBuf small;
  EXPECT_EQ(small.Write(std::string(100, 'a')), 100u);
  EXPECT_EQ(small.String(), std::string(100, 'a'));

  tailBuf pieces;
  std::string all;
  // Writes 10000 bytes, so the first 1808 must go. The cut falls eight bytes into a ten-byte
  // piece, and neighbouring pieces use different letters, so dropping whole pieces or being off by
  // one would show.
  for (int i = 0; i < 1000; ++i) {
    std::string piece(10, static_cast<char>('a' + i % 26));
    all += piece;
    pieces.Write(piece);
  }
  EXPECT_EQ(pieces.String(), all.substr(all.size() - 8192));

  // A single write larger than the buffer reports all 9000 bytes as taken, although only the last
  // 8192 stay. The final 'y' tells the end of the input from its beginning.
  tailBuf big;
  std::string huge(9000, 'x');
  huge.back() = 'y';
  EXPECT_EQ(big.Write(huge), 9000u);
  EXPECT_EQ(big.String(), huge.substr(9000 - 8192));
}

TEST(FreePort, GivesALoopbackPortThatNothingHoldsAnyMore) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  auto port = freePort();
  ASSERT_TRUE(port) << port.error().text;
  ASSERT_GT(*port, 0);
  ASSERT_LT(*port, 65536);
  // The cast cannot cut the value short, because the two assertions above have already bounded it.
  const tcp::endpoint at(net::ip::address_v4::loopback(), static_cast<unsigned short>(*port));
  net::io_context ioc;
  boost::system::error_code ec;
  // Nothing listens there any more...
  tcp::socket probe(ioc);
  probe.connect(at, ec);
  EXPECT_EQ(ec, net::error::connection_refused) << ec.message();
  // ...and the browser can take it: bound and listened on without sharing.
  tcp::acceptor taker(ioc);
  // Opening and binding are separate steps because the acceptor constructor that takes an endpoint
  // turns on address reuse, which could hide a port that is still held.
  taker.open(tcp::v4());
  taker.bind(at, ec);
  ASSERT_FALSE(ec) << ec.message();
  taker.listen(net::socket_base::max_listen_connections, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The profile refuses site data on the DevTools port's number: the server's must not be it.
TEST(FreePort, OtherThanTheServersTriesAgainAFewTimes) {
  struct Case {
    const char* name;
    int avoid;
    std::vector<util::Result<int>> offered;
    util::Result<int> chosen;
  };
  // `offered` is what the port source hands out, in order, and must be used up exactly. A failure
  // from the source is passed on after one attempt, while the avoided port is retried until eight
  // offers have been turned down.
  const std::vector<Case> cases = {
      {"first one differs", 8081, {40001}, 40001},
      {"the server's twice", 8081, {8081, 8081, 40002}, 40002},
      {"nothing to avoid", 0, {8081}, 8081},
      {"no port at all",
       8081,
       {util::fail("listen tcp 127.0.0.1:0: too many open files")},
       util::fail("listen tcp 127.0.0.1:0: too many open files")},
      {"never another", 8081, std::vector<util::Result<int>>(8, 8081), util::fail("找不到端口 8081 以外的空闲端口")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    // at() throws when more ports are asked for than the case offers, and the count at the end
    // catches asking for fewer; together they fix the number of attempts.
    auto next = [&]() -> util::Result<int> { return c.offered.at(asked++); };
    auto chosen = freePortOtherThan(c.avoid, next);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(*chosen, *c.chosen);
    } else {
      EXPECT_EQ(chosen.error().text, c.chosen.error().text);
    }
    EXPECT_EQ(asked, c.offered.size());
  }
}

// The debug port is one the browser refuses to reach; only when none of those is free
// does it become any port at all.
TEST(FreeDebugPort, TakesTheFirstFreeRefusedPortFromItsStartingPoint) {
  const auto& refused = browserRefusedPorts;
  struct Case {
    const char* name;
    std::size_t start;
    std::vector<int> taken;
    int chosen;
  };
  // The start is an index into the list and wraps round it: size + 1 begins at entry 1, and
  // starting at a taken last entry moves on to entry 0. Only when a full round finds nothing does
  // the fallback's 40123 come out.
  const std::vector<Case> cases = {
      {"first free", 0, {}, refused[0]},
      {"starts apart", 3, {}, refused[3]},
      {"start past the end wraps", refused.size() + 1, {}, refused[1]},
      {"skips taken ones", 0, {refused[0], refused[1]}, refused[2]},
      {"goes round", refused.size() - 1, {refused.back()}, refused[0]},
      {"all taken falls back", 5, std::vector<int>(refused.begin(), refused.end()), 40123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bindable = [&](int port) { return std::ranges::find(c.taken, port) == c.taken.end(); };
    auto chosen = pickDebugPort(c.start, bindable, []() -> util::Result<int> { return 40123; });
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_EQ(*chosen, c.chosen);
    // Holds only while 40123 is not itself in the refused list; a fallback number from that list
    // would break this check.
    EXPECT_EQ(isBrowserRefusedPort(*chosen), c.chosen != 40123);
  }
  // The real one, with whatever this machine holds.
  auto real = freeDebugPort(0);
  ASSERT_TRUE(real) << real.error().text;
  // Which port comes out depends on what is in use, and may be the fallback, so nothing more exact
  // can be expected.
  EXPECT_GT(*real, 0);
}

TEST(WaitDevtools, FindsTheWebSocketAddress) {
  test::LoopbackHttpServer server([](const test::HttpRequest& req) {
    EXPECT_EQ(req.target(), "/json/version");
    // As the browser does, the address names the host the request was sent to.
    const std::string host(req[boost::beast::http::field::host]);
    // The member name is in capitals and text follows the object: the reader must match the name
    // whatever its case and stop at the end of the first JSON value.
    return test::textResponse(
        200, "application/json",
        R"({"Browser":"x","WEBSOCKETDEBUGGERURL":"ws://)" + host + R"(/devtools/browser/abc"} trailing)");
  });
  auto r = waitDevtools(server.port(), 2s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "ws://127.0.0.1:" + std::to_string(server.port()) + "/devtools/browser/abc");
}

TEST(NamesDebugPort, OnlyLoopbackAndTheDebugPort) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", true},
      {"ws://localhost:9222/devtools/browser/abc", true},
      {"ws://LocalHost:9222/devtools/browser/abc", true},
      {"ws://[::1]:9222/devtools/browser/abc", true},
      {"ws://127.0.0.1:9223/devtools/browser/abc", false},
      {"ws://127.0.0.1:92220/devtools/browser/abc", false},
      {"ws://127.0.0.1/devtools/browser/abc", false},
      {"ws://evil.example:9222/devtools/browser/abc", false},
      {"ws://127.0.0.1.evil.example:9222/devtools/browser/abc", false},
      {"ws://127.0.0.1:9222@evil.example:9222/devtools/browser/abc", false},
      {"ws://10.0.0.5:9222/devtools/browser/abc", false},
      {"wss://127.0.0.1:9222/devtools/browser/abc", false},
      {"http://127.0.0.1:9222/devtools/browser/abc", false},
      {"ws://127.0.0.1:9222 /x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(namesDebugPort(c.address, 9222), c.ok) << c.address;
}

// An address that reads well but points elsewhere is a final answer, unlike a refused connection
// or an unreadable reply, which are tried again until the limit.
TEST(WaitDevtools, AnAddressOffTheDebugPortEndsTheWaitAtOnce) {
  test::LoopbackHttpServer squatter([](const test::HttpRequest&) {
    return test::textResponse(200, "application/json",
                              R"({"webSocketDebuggerUrl":"ws://evil.example:9222/devtools/browser/abc"})");
  });
  auto start = std::chrono::steady_clock::now();
  auto r = waitDevtools(squatter.port(), 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "调试端口给出的 WebSocket 地址不在本机调试端口 " + std::to_string(squatter.port()) +
                                " 上: ws://evil.example:9222/devtools/browser/abc");
  // Well under the 5s limit, so the wait cannot have gone on to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(WaitDevtools, TimesOutWrappingTheLastFailure) {
  struct Case {
    const char* name;
    std::string body;  // empty: nothing listens
    std::string causeContains;
  };
  for (const Case& c : {Case{"refused", "", "127.0.0.1"}, Case{"html", "<html>error</html>", "syntax"},
                        Case{"no member", R"({"Browser":"x"})", "webSocketDebuggerUrl"}}) {
    SCOPED_TRACE(c.name);
    // Declared outside the branch so that the server lives until waitDevtools has returned.
    std::unique_ptr<test::LoopbackHttpServer> server;
    test::RefusingPort refusing;
    int port;
    if (c.body.empty()) {
      port = refusing.port();
    } else {
      server = std::make_unique<test::LoopbackHttpServer>(
          [body = c.body](const test::HttpRequest&) { return test::textResponse(200, "text/html", body); });
      port = server->port();
    }
    auto start = std::chrono::steady_clock::now();
    auto r = waitDevtools(port, 600ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(r.error().text.rfind("超时（600ms）: ", 0), 0u) << r.error().text;
    ASSERT_TRUE(r.error().cause);
    EXPECT_NE(r.error().cause->text.find(c.causeContains), std::string::npos) << r.error().cause->text;
    if (c.body.empty()) {
      // The network's own failure stays reachable under the request's text, with its code.
      const util::Error& request = *r.error().cause;
      ASSERT_TRUE(request.cause);
      EXPECT_EQ(request.text, util::format("Get \"http://127.0.0.1:%d/json/version\": %s", port, request.cause->text));
      EXPECT_TRUE(r.error().systemCode());
    }
    // The lower bound shows that the wait lasts its full limit instead of giving up at the first
    // failure; the upper one leaves room for a last request and a busy machine.
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 3s);
  }
}

}  // namespace
}  // namespace hxd::browser
