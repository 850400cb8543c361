#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "support/read_all.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_publisher.hpp"
#include "support/wait_until.hpp"
#include "update/managed_install.hpp"
#include "update/updater.hpp"
#include "util/json.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::readAll;
using test::ReleaseTree;
using test::serve;
using test::waitUntil;

TEST(UpdateStateJSON, KeyOrderAndOmittedEmpties) {
  updateState fresh{"0.0.61"};
  EXPECT_EQ(writeJSON(fresh),
            R"({"current":"0.0.61","hasUpdate":false,"updating":false,"restarting":false,"progress":-1})");

  updateState full{"0.0.61", "0.0.62", true, true, true, 1, "下载中断: <x> & y", "2025-01-02T03:04:05+08:00"};
  EXPECT_EQ(writeJSON(full),
            R"({"current":"0.0.61","latest":"0.0.62","hasUpdate":true,"updating":true,"restarting":true,)"
            R"("progress":1,"error":"下载中断: \u003cx\u003e \u0026 y","checkedAt":"2025-01-02T03:04:05+08:00"})");

  for (auto [progress, text] : {std::pair{0.375, "0.375"}, {0.25, "0.25"}, {0.0, "0"}, {1e-7, "0.0000001"}}) {
    updateState partway{"0.0.61", "0.0.62", true, true, false, progress};
    EXPECT_EQ(writeJSON(partway), R"({"current":"0.0.61","latest":"0.0.62","hasUpdate":true,"updating":true,)"
                                  R"("restarting":false,"progress":)" +
                                      std::string(text) + "}");
  }
}

// The offset as the zone gives it. Which offset the system's zone has at a moment is
// tested in processes of their own (update_local_time_posix_test.cpp, and
// tests/windows/local_time_test.sh on Windows).
TEST(UpdateStateJSON, CheckedAtWritesTheOffsetOfItsZone) {
  const std::pair<long, std::string> cases[] = {
      {0, "2025-01-02T03:04:05Z"},
      {8 * 3600, "2025-01-02T03:04:05+08:00"},
      {-(3 * 3600 + 30 * 60), "2025-01-02T03:04:05-03:30"},
      {5 * 3600 + 45 * 60, "2025-01-02T03:04:05+05:45"},
      {-12 * 3600, "2025-01-02T03:04:05-12:00"},
      {14 * 3600, "2025-01-02T03:04:05+14:00"},
  };
  for (const auto& [offset, want] : cases) {
    platform::LocalTime local{.year = 2025, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5};
    local.utcOffsetSeconds = offset;
    EXPECT_EQ(rfc3339(local), want) << offset;
  }
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Built without a key unless a test gives one.
  updater make(std::string current = "0.0.61", UpdaterTuning tuning = {}) {
    tuning.updateBase = tree.base();
    tuning.restartDelay = 50ms;
    tuning.installPath = [p = target] { return util::Result<std::string>(p); };
    tuning.publicKey = publicKey;
    return updater(std::move(current), std::move(tuning));
  }
  void SetUp() override { std::ofstream(target, std::ios::binary) << "old executable"; }

  ReleaseTree tree;
  test::TempDir dir;
  const std::string target = dir / "halvix-desktop";
  std::string publicKey;
};

TEST_F(UpdaterTest, FreshUpdaterIsStaleAndHasNothingToInstall) {
  updater u = make();
  EXPECT_TRUE(u.stale());
  EXPECT_EQ(writeJSON(u.state()),
            R"({"current":"0.0.61","hasUpdate":false,"updating":false,"restarting":false,"progress":-1})");
  auto refused = u.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "当前已是最新版本");
  EXPECT_FALSE(u.state().Updating);
}

TEST_F(UpdaterTest, CheckComparesTheNewestPublishedVersionWithOurOwn) {
  struct Case {
    std::string current;
    std::vector<std::string> published;
    std::string latest;
    bool hasUpdate;
  };
  const Case cases[] = {
      {"0.0.61", {"0.0.60", "0.0.62", "0.0.61"}, "0.0.62", true},
      {"0.0.61", {"0.0.60", "0.0.61"}, "0.0.61", false},
      {"0.0.61", {"0.0.61-hotfix"}, "0.0.61-hotfix", false},
      {"dev", {"0.0.1"}, "0.0.1", true},
  };
  for (const auto& c : cases) {
    tree.list(c.published);
    updater u = make(c.current);
    u.check();
    auto s = u.state();
    EXPECT_EQ(s.Latest, c.latest) << c.current;
    EXPECT_EQ(s.HasUpdate, c.hasUpdate) << c.current << " vs " << c.latest;
    EXPECT_EQ(s.Error, "");
    EXPECT_TRUE(std::regex_match(s.CheckedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << s.CheckedAt;
    EXPECT_FALSE(u.stale());
  }
}

TEST_F(UpdaterTest, FailedCheckKeepsTheLastResultAndShowsTheError) {
  UpdaterTuning tuning;
  tuning.staleAfter = 100ms;
  updater u = make("0.0.61", tuning);
  tree.list({"0.0.62"});
  u.check();
  tree.route(ReleaseTree::listingPath(), serve(500, "oops"));
  u.check();
  auto failed = u.state();
  EXPECT_EQ(failed.Latest, "0.0.62");
  EXPECT_TRUE(failed.HasUpdate);
  EXPECT_EQ(failed.Error, "版本目录拉取失败：HTTP 500");
  EXPECT_FALSE(failed.CheckedAt.empty());
  EXPECT_FALSE(u.stale());

  tree.list({"0.0.61"});
  u.check();
  EXPECT_EQ(u.state().Error, "");
  EXPECT_FALSE(u.state().HasUpdate);

  EXPECT_TRUE(waitUntil([&] { return u.stale(); }, 5s));
}

TEST_F(UpdaterTest, UpdateRunsInTheBackgroundThenAsksForARestart) {
  const std::string newBinary(200000, 'n');
  tree.list({"0.0.62"});
  tree.publish("0.0.62", newBinary);
  util::Signal letDownloadGo;
  tree.route(ReleaseTree::executablePath("0.0.62"), [&](test::ScriptedHttpServer::Exchange& ex) {
    letDownloadGo.waitFor(10s);
    ex.respond(200, newBinary);
  });
  updater u = make();
  u.check();
  ASSERT_TRUE(u.state().HasUpdate);

  // Only one of several simultaneous requests starts an update.
  std::atomic<int> started{0};
  std::vector<std::thread> clicks;
  for (int i = 0; i < 4; ++i) {
    clicks.emplace_back([&] {
      if (auto r = u.start()) {
        ++started;
      } else {
        EXPECT_EQ(r.error().text, "更新正在进行中");
      }
    });
  }
  for (auto& t : clicks) t.join();
  EXPECT_EQ(started, 1);

  auto during = u.state();
  EXPECT_TRUE(during.Updating);
  EXPECT_FALSE(during.Restarting);
  EXPECT_EQ(during.Progress, -1);
  const int listed = tree.hits(ReleaseTree::listingPath());
  u.check();  // no checks during an update
  EXPECT_EQ(tree.hits(ReleaseTree::listingPath()), listed);

  testing::internal::CaptureStdout();
  letDownloadGo.fire();
  const bool fired = u.restartReady().waitFor(10s);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fired);
  EXPECT_EQ(out, "更新包未做签名校验（此构建未内置公钥）\n已更新到 0.0.62，50ms 后重启客户端…\n");
  EXPECT_EQ(readAll(target), newBinary);

  auto after = u.state();
  EXPECT_TRUE(after.Updating);
  EXPECT_TRUE(after.Restarting);
  EXPECT_EQ(after.Progress, 1);
  EXPECT_EQ(u.start().error().text, "更新正在进行中");
  u.check();
  EXPECT_EQ(tree.hits(ReleaseTree::listingPath()), listed);
}

TEST_F(UpdaterTest, FailedUpdateOffersItAgainWithTheError) {
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, std::string(64, '0')));
  updater u = make();
  u.check();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(u.start());
  const bool ended = waitUntil([&] { return !u.state().Updating; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(err, "自动更新失败: sha256 校验不符，已放弃替换\n");
  auto s = u.state();
  EXPECT_TRUE(s.HasUpdate);
  EXPECT_EQ(s.Latest, "0.0.62");
  EXPECT_FALSE(s.Restarting);
  EXPECT_EQ(s.Error, "sha256 校验不符，已放弃替换");
  EXPECT_EQ(readAll(target), "old executable");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a download left";
  EXPECT_FALSE(u.restartReady().fired());

  // The next attempt starts afresh.
  tree.publish("0.0.62", "new executable");
  ASSERT_TRUE(u.start());
  EXPECT_EQ(u.state().Error, "");
  EXPECT_TRUE(u.restartReady().waitFor(10s));
  EXPECT_EQ(readAll(target), "new executable");
}

TEST_F(UpdaterTest, ARefusedSignatureIsTheUpdatesError) {
  test::TestPublisher publisher;
  publicKey = publisher.publicKey();
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  updater u = make();
  u.check();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(u.start());
  const bool ended = waitUntil([&] { return !u.state().Updating; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  const std::string refusal =
      "更新包签名无效，已放弃替换: 缺少签名清单 " + tree.url(ReleaseTree::manifestPath("0.0.62")) + ": HTTP 404";
  EXPECT_EQ(err, "自动更新失败: " + refusal + "\n");
  EXPECT_EQ(u.state().Error, refusal);
  EXPECT_TRUE(u.state().HasUpdate);
  EXPECT_EQ(readAll(target), "old executable");

  tree.publishSigned("0.0.62", "new executable", publisher);
  ASSERT_TRUE(u.start());
  EXPECT_TRUE(u.restartReady().waitFor(10s));
  EXPECT_EQ(readAll(target), "new executable");
}

TEST_F(UpdaterTest, ACheckUnderWayWhenAnUpdateFailsKeepsTheUpdatesError) {
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, std::string(64, '0')));
  updater u = make();
  u.check();

  // Owned by the route, which the tree's server thread may still be running when the
  // test body ends: the listing reaches the updater before the server has returned from
  // writing it, and nothing but the socket orders the two.
  auto answerListing = std::make_shared<util::Signal>();
  tree.route(ReleaseTree::listingPath(), [answerListing](test::ScriptedHttpServer::Exchange& ex) {
    answerListing->waitFor(10s);
    ex.respond(200, "<a href=\"0.0.62/\">0.0.62/</a>");
  });
  const int listed = tree.hits(ReleaseTree::listingPath());
  std::thread checking([&] { u.check(); });
  ASSERT_TRUE(waitUntil([&] { return tree.hits(ReleaseTree::listingPath()) > listed; }));

  testing::internal::CaptureStderr();
  ASSERT_TRUE(u.start());
  const bool ended = waitUntil([&] { return !u.state().Updating; });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  answerListing->fire();
  checking.join();
  EXPECT_EQ(u.state().Error, "sha256 校验不符，已放弃替换");
  EXPECT_TRUE(u.state().HasUpdate);
}

TEST(PackageManaged, UsrAndUnwritableInstallsBelongToThePackageManager) {
  struct Case {
    std::string_view path;
    bool writable;
    bool managed;
  };
  const Case cases[] = {
      {"/usr/bin/halvix-desktop", true, true},         {"/usr/lib/halvix/halvix-desktop", true, true},
      {"/usr/local/bin/halvix-desktop", true, false},  // the administrator's own copy
      {"/usr/local/bin/halvix-desktop", false, true},  {"/opt/halvix/halvix-desktop", true, false},
      {"/opt/halvix/halvix-desktop", false, true},     {"/home/u/Downloads/halvix-desktop-linux", true, false},
      {"/home/u/usr/bin/halvix-desktop", true, false}, {"/usrlocal/halvix-desktop", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packageManaged(c.path, c.writable), c.managed) << c.path << (c.writable ? "" : " (read-only)");
  }
}

#ifndef _WIN32
TEST_F(UpdaterTest, PackageManagedInstallShowsUpdatesButSendsTheUserToThePackageManager) {
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  UpdaterTuning tuning;
  tuning.updateBase = tree.base();
  tuning.installPath = [] { return util::Result<std::string>("/usr/bin/halvix-desktop"); };
  updater u("0.0.61", tuning);
  u.check();
  const auto checked = writeJSON(u.state());
  EXPECT_TRUE(u.state().HasUpdate) << checked;
  EXPECT_EQ(u.state().Latest, "0.0.62");

  auto refused = u.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "此安装由系统软件包管理，请用软件包管理器更新");
  EXPECT_EQ(writeJSON(u.state()), checked);
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")), 0);
}
#endif

// Found out before the download, not at the swap after it. The tests run as root, which
// the permission bits do not stop: the folder is the kernel's /sys, which its access
// bits call writable but where nobody may create a file (reached through Wine's drive
// Z: on Windows).
TEST_F(UpdaterTest, AnInstallFolderThatCannotBeWrittenRefusesTheUpdateBeforeItsDownload) {
#ifdef _WIN32
  const std::string folder = "Z:\\sys";
  const std::string exe = folder + "\\halvix-desktop-windows.exe";
#else
  const std::string folder = "/sys";
  const std::string exe = folder + "/halvix-desktop";
#endif
  if (managedInstall(exe)) GTEST_SKIP() << "without root the package manager's refusal comes first here";
  tree.list({"0.0.62"});
  tree.publish("0.0.62", "new executable");
  UpdaterTuning tuning;
  updater u = make("0.0.61", tuning);
  tuning.updateBase = tree.base();
  tuning.installPath = [exe] { return util::Result<std::string>(exe); };
  updater unwritable("0.0.61", tuning);
  unwritable.check();
  ASSERT_TRUE(unwritable.state().HasUpdate);

  const std::string line = "此安装位置不可写（" + folder + "），请以管理员身份运行或改用按用户安装";
  auto refused = unwritable.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, line);
  auto s = unwritable.state();
  EXPECT_FALSE(s.Updating);
  EXPECT_EQ(s.Error, line);
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")), 0);
  EXPECT_EQ(tree.hits(ReleaseTree::checksumPath("0.0.62")), 0);

  // A writable folder leaves nothing of the look behind.
  u.check();
  ASSERT_TRUE(u.start());
  EXPECT_TRUE(u.restartReady().waitFor(10s));
  EXPECT_EQ(readAll(target), "new executable");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"halvix-desktop", "halvix-desktop.old"}));
}

TEST(UpdaterSelf, DevelopmentBuildDoesNotReplaceItself) {
  // This test binary runs from its build tree.
  updater u;
  auto done = u.apply("0.0.62");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("这是构建目录 ")) << done.error().text;
  EXPECT_EQ(u.state().Current, "0.0.61");
}

}  // namespace
}  // namespace hxd::update
