// One client per profile: a later start on a profile in use hands over to the client
// running there, through the real client binary (and real Chromium where a browser is
// involved).
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "harness/browser_processes.hpp"
#include "harness/client_under_test.hpp"
#include "harness/devtools_recorder.hpp"
#include "harness/file_opens.hpp"
#include "harness/test_desktop.hpp"
#include "platform/file_lock.hpp"
#include "reset/client_lock.hpp"
#include "settings/server_conf.hpp"
#include "settings/settings_handler.hpp"
#include "settings/settings_service.hpp"
#include "support/read_all.hpp"
#include "support/refusing_port.hpp"
#include "support/wait_until.hpp"
#include "update/updater.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Client;
using test::DevtoolsRecorder;
using test::readAll;
using test::TempDir;
using test::TestDesktop;

// Both the recording browser script and its output file are plain paths, so a later start can be
// checked for launching a browser without a real one being involved.
const std::string supportDir = HXD_TEST_SUPPORT_DIR;

// Tests compare the whole of a later start's standard output with this text, so one extra line
// printed on the hand-over path makes them fail.
std::string handedOver(const std::string& profile) {
  return "客户端已在运行（用户目录 " + profile + "），已切换到它的窗口。\n";
}

// Only the common beginning of the error: the caller appends the cause and a newline, then
// compares the result with the complete error output.
std::string unreachable(const std::string& profile) {
  return "halvix-desktop: 客户端已在运行（用户目录 " + profile + "），但无法联系它: ";
}

// Looks at the top level of the directory only. A set makes the comparison independent of the
// order in which the file system lists entries.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A later start on `profile`, with a browser that would record its arguments if it were
// ever started.
struct LaterStart {
  LaterStart(const TempDir& dir, const std::string& profile, std::vector<std::string> extra = {})
      : browserArgs(dir / "later-browser-args"),
        proc(HXD_CLIENT_BINARY,
             withExtra({"-chrome", supportDir + "/recording-browser.sh", "-profile", profile}, extra),
             {"HXD_RECORD_ARGS=" + browserArgs}) {}
  // Takes the base arguments by value and appends to that copy, so a test's own options, such as
  // -url, come after -profile.
  static std::vector<std::string> withExtra(std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The evidence is a file, so the answer is final only once the start has ended; the tests wait
  // for its exit first. Starts made from the same directory share the path, so one recorded launch
  // would also show up in later ones.
  bool startedABrowser() const { return fs::exists(browserArgs); }

  // Must stay declared before proc: members are initialised in declaration order, and the child's
  // environment is built from this path.
  std::string browserArgs;
  ChildProcess proc;
};

// Owns copies of what it holds, because the parsed message it is taken from lives for just one
// turn of the loop in decode.
struct Sent {
  std::string method;
  std::string session;
  bj::value params;
};

// Keeps the order of sending, which mainSession and the search for the activation depend on. Text
// that does not parse is skipped; an absent method or session becomes an empty string and absent
// params become null, so callers can compare without checking first.
std::vector<Sent> decode(const std::vector<std::string>& messages) {
  std::vector<Sent> out;
  for (const auto& m : messages) {
    auto v = util::json::parse(m);
    if (!v) continue;
    const bj::value* params = util::json::member(*v, "params");
    out.push_back({util::json::memberString(*v, "method").value_or(""),
                   util::json::memberString(*v, "sessionId").value_or(""), params ? *params : bj::value()});
  }
  return out;
}

// The session the client took as its main window's: the one it asks for the frame tree
// right after adopting it.
std::string mainSession(const std::vector<Sent>& sent) {
  for (const auto& s : sent) {
    if (s.method == "Page.getFrameTree") return s.session;
  }
  // Empty doubles as "not adopted yet": the first test polls until this stops being the answer.
  return {};
}

TEST(SingleInstance, ASecondStartBringsTheRunningWindowForwardAndStartsNothing) {
  TestDesktop desktop;
  TempDir dir;
  const std::string profile = dir / "profile";
  // Has to exist before the client, which is handed its address at construction.
  DevtoolsRecorder recorder(profile);
  Client first(desktop.origin + "/", profile, &recorder);
  const std::string window = first.appWindow().id;
  // Without this wait the second start could run before the main window's session is known, and
  // the check on the forwarded window would have no session to compare with.
  ASSERT_TRUE(recorder.waitUntil([](const auto& sent) { return !mainSession(decode(sent)).empty(); }, 20s));
  const std::string pidText = readAll(profile + "/client.pid");
  ASSERT_EQ(pidText, std::to_string(first.proc().pid()));
  const std::size_t pagesBefore = first.pages().size();

  const auto started = std::chrono::steady_clock::now();
  LaterStart second(dir, profile);
  auto status = second.proc.waitFor(2s);
  ASSERT_TRUE(status) << "still waiting after 2 s: " << second.proc.err();
  // The clock was read before the process was created, so this bound includes the launch, which
  // the two seconds given to waitFor do not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(*status, 0) << second.proc.err();
  EXPECT_EQ(second.proc.out(), handedOver(profile));
  EXPECT_EQ(second.proc.err(), "");

  EXPECT_FALSE(second.startedABrowser());
  EXPECT_EQ(first.pages().size(), pagesBefore);
  EXPECT_EQ(readAll(profile + "/client.pid"), pidText);
  // A zero timeout asks for the state right now; no status means the process has not ended.
  EXPECT_FALSE(first.proc().waitFor(0ms)) << "the running client goes on";
  auto record = reset::decodeClientRecord(readAll(reset::clientLockPath(profile)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, first.proc().pid());
  // The bracket that follows the address in the printed line is part of the match, so a recorded
  // address that is merely a prefix of the printed one, say with the last digit of the port cut
  // off, does not pass.
  EXPECT_TRUE(test::lineAfter(first.proc().out(), "  设置页:   ").starts_with(record->settings + "（"))
      << record->settings;

  // The window's target was activated, then its page asked to come forward.
  auto sent = decode(recorder.sent());
  const std::string session = mainSession(sent);
  // Activation is looked for on the browser's own connection, hence the empty session, and must
  // name the window that was open before the second start.
  auto activated = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
    return s.method == "Target.activateTarget" && s.session.empty() &&
           util::json::memberString(s.params, "targetId") == window;
  });
  ASSERT_NE(activated, sent.end());
  // The search begins at the activation, so an earlier request to come forward does not count.
  EXPECT_TRUE(std::any_of(activated, sent.end(),
                          [&](const Sent& s) { return s.method == "Page.bringToFront" && s.session == session; }));
}

TEST(SingleInstance, AClientKilledOutrightLeavesAProfileTheNextStartTakesAtOnce) {
  TestDesktop desktop;
  TempDir dir;
  const std::string profile = dir / "profile";
  {
    Client first(desktop.origin + "/", profile);
    first.appWindow();
    // SIGKILL cannot be caught, so the client gets no chance to tidy up its lock file or pid file.
    first.proc().signal(SIGKILL);
    ASSERT_TRUE(first.proc().waitFor(5s));
    // The rest of a crash: the browser it left behind goes too.
    ASSERT_TRUE(test::killBrowser(profile));
  }
  // Makes sure the case is the intended one: the lock file is still there, and the next start must
  // succeed although it exists.
  ASSERT_TRUE(fs::exists(reset::clientLockPath(profile)));

  Client next(desktop.origin + "/", profile);
  EXPECT_TRUE(next.proc().waitForOutput("Halvix 桌面客户端已启动\n", 5s)) << next.proc().out() << next.proc().err();
  EXPECT_EQ(readAll(profile + "/client.pid"), std::to_string(next.proc().pid()));
  // Polled rather than read once: a record that does not decode yet, or still names the killed
  // client, counts as not ready and is read again for up to five seconds.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        auto record = reset::decodeClientRecord(readAll(reset::clientLockPath(profile)));
        return record && record->pid == next.proc().pid();
      },
      5s));
  EXPECT_EQ(next.appWindow().url, desktop.origin + "/");
}

TEST(SingleInstance, ASecondStartWithAnAddressSendsTheWindowThereForThisRunOnly) {
  TestDesktop desktop;
  TempDir dir;
  const std::string profile = dir / "profile";
  Client first(desktop.origin + "/", profile);
  // Attached before the second start, so the navigation is observed in the window that was already
  // open.
  test::Page app = first.app();
  const std::string elsewhere = desktop.foreign + "/elsewhere";

  // Right after the first start: the second may find the window not ready and ask again.
  LaterStart second(dir, profile, {"-url", elsewhere});
  auto status = second.proc.waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << second.proc.err();
  EXPECT_EQ(second.proc.out(), handedOver(profile));
  EXPECT_FALSE(second.startedABrowser());

  EXPECT_EQ(app.waitForHref(test::is(elsewhere)), elsewhere);
  // The server in use followed the window: the former server is now the foreign site,
  // and a navigation to it is brought back.
  app.eval("location.href = " + test::jsString(desktop.origin + "/"));
  ASSERT_TRUE(first.proc().waitForOutput("主帧被导航到 " + desktop.origin + "/，回捕到 " + desktop.foreign + "\n", 20s))
      << first.proc().out();
  // The watcher judges navigations in order: a bring-back of /elsewhere would have been
  // reported before.
  EXPECT_EQ(first.proc().out().find("主帧被导航到 " + elsewhere), std::string::npos) << first.proc().out();
  // The run-time address must not reach the saved configuration, or the next plain start would
  // open the foreign site.
  EXPECT_EQ(readAll(profile + "/config.json").find(desktop.foreign), std::string::npos) << "not saved";
}

// The rest need no browser: the test itself holds the profile's lock, as a running
// client would.
class HeldProfile : public testing::Test {
 protected:
  // The directory has to exist before the lock file can be created in it. The result has two
  // layers: the outer one is empty on an error, the inner one when somebody else holds the lock;
  // either ends the test by exception.
  HeldProfile() {
    fs::create_directories(profile);
    auto taken = platform::FileLock::tryTake(reset::clientLockPath(profile));
    if (!taken || !*taken) throw std::runtime_error("could not take the lock");
    profileLock.emplace(std::move(**taken));
  }
  // Rewrites the file through the held lock, as a running client would. The process id is made up.
  // A failed assertion here leaves just this helper, not the calling test.
  void record(const std::string& settings) {
    ASSERT_TRUE(profileLock->rewrite(reset::encodeClientRecord({4242, settings, secret})));
  }
  const std::string secret = "5ec7e75ec7e7";
  // The lock file is the fixture's own, so any other entry, such as client.pid or config.json, was
  // written by the later start.
  void expectTouchedNothing(const LaterStart& start) {
    EXPECT_FALSE(start.startedABrowser());
    EXPECT_EQ(entries(profile), std::set<std::string>{"client.lock"});
  }

  TempDir dir;
  const std::string profile = dir / "profile";
  // Declared after dir, so it is destroyed first and the lock is gone before the directory is.
  std::optional<platform::FileLock> profileLock;
};

TEST_F(HeldProfile, AClientThatCannotBeReachedEndsTheStartThroughFatal) {
  test::RefusingPort closed;
  struct Case {
    std::optional<std::string> settings;  // nullopt: nothing recorded
    std::string cause;
  };
  // The entries cover a port nobody answers on, a client that recorded an empty address, an
  // address that is refused as invalid, and no record at all. The last one runs into the
  // five-second wait.
  const Case cases[] = {
      {closed.origin(), "Connection refused"},
      {"", "它的设置页服务未启动"},
      {"http://10.0.0.5:17700", "设置页地址无效: http://10.0.0.5:17700"},
      {std::nullopt, "等待它的设置页地址超时（5s）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    if (c.settings) record(*c.settings);
    LaterStart start(dir, profile);
    // Must exceed the five seconds the start itself waits for an address, or the last case would
    // fail here instead of reporting its cause.
    auto status = start.proc.waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(start.proc.err(), unreachable(profile) + c.cause + "\n");
    EXPECT_EQ(start.proc.out(), "");
    expectTouchedNothing(start);
    // Back to nothing recorded. The last case writes no record and would otherwise read the
    // address left by the case before it.
    ASSERT_TRUE(profileLock->rewrite(""));
  }
}

TEST_F(HeldProfile, ALaterStartWaitsForAClientStillStartingAndItsWindow) {
  // The configuration lies beside the profile, not in it, so expectTouchedNothing still finds the
  // lock file alone.
  settings::serverConf conf(dir / "config.json", {}, "http://127.0.0.1:8081");
  update::updater upd("0.0.61");
  // Guards asked and navigated, which the service's callbacks change while the test reads them.
  // All three are declared before the server and so outlive the callbacks that refer to them.
  std::mutex mu;
  int asked = 0;
  std::vector<std::string> navigated;
  auto bound = settings::SettingsServer::bind(0, 1);
  ASSERT_TRUE(bound) << bound.error().text;
  auto server = std::move(*bound);
  server->start(std::make_shared<const settings::settingsHandler>(
      settings::settingsHandler{conf, upd,
                                [&](std::string address) {
                                  std::lock_guard lock(mu);
                                  navigated.push_back(std::move(address));
                                },
                                server->address(),
                                [&]() -> util::Status {
                                  std::lock_guard lock(mu);
                                  // The window shows only at the third request.
                                  if (++asked < 3) return util::fail(std::string(settings::noMainWindowText));
                                  return {};
                                },
                                nullptr, secret}));

  // Created before the start so that its first look at the lock file is counted too.
  test::FileOpens polled(reset::clientLockPath(profile));
  LaterStart start(dir, profile, {"-url", "localhost:9000"});
  // It found the profile taken and looked for an address more than once.
  ASSERT_TRUE(polled.waitFor(3, 10s)) << start.proc.err();
  // Published only now, which proves the start kept looking while no address was recorded.
  record(server->address());
  auto status = start.proc.waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << start.proc.err();
  EXPECT_EQ(start.proc.out(), handedOver(profile));
  std::lock_guard lock(mu);
  // Two refusals and one success: the start asks again after a refusal and stops at the first
  // success.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(navigated, std::vector<std::string>{"http://localhost:9000"});
  EXPECT_EQ(conf.Current(), "http://localhost:9000");
  expectTouchedNothing(start);
}

// Nothing is recorded in the lock file here, so a start that turned to the running client first
// would end with the timeout text. The message about -url shows that the blank address was judged
// before that.
TEST_F(HeldProfile, AnInvalidAddressIsRefusedBeforeAskingTheRunningClient) {
  LaterStart start(dir, profile, {"-url", "   "});
  auto status = start.proc.waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(start.proc.err().starts_with("halvix-desktop: -url 无效: ")) << start.proc.err();
  expectTouchedNothing(start);
}

}  // namespace
}  // namespace hxd
