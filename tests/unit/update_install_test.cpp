#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"
#include "util/format.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ReleaseTree;
using test::serve;
using test::waitUntil;
using Exchange = test::ScriptedHttpServer::Exchange;

std::string readAll(const std::string& path) { return platform::readFile(path).value_or(""); }

std::string randomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string sha256(std::string_view bytes) {
  platform::Sha256 h;
  h.update(bytes);
  return h.hexDigest();
}

// An executable as each platform marks one: permission bits on POSIX; on Windows the
// .exe name, and no read-only attribute so that the next update can replace it (the C
// runtime shows that as 0777).
#ifdef _WIN32
const std::string executableName = "halvix-desktop.exe";
constexpr fs::perms executablePerms = fs::perms(0777);
#else
const std::string executableName = "halvix-desktop";
constexpr fs::perms executablePerms = fs::perms(0755);
#endif

// An installed executable in a temporary directory and a tree publishing 0.0.62.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(target, std::ios::binary) << oldBinary;
    fs::permissions(target, fs::perms(0755));
    tree.list({"0.0.61", "0.0.62"});
    tree.publish("0.0.62", newBinary);
  }

  updater makeUpdater(updaterTuning tuning = {}) {
    tuning.stallLimit = 300ms;
    tuning.installPath = [p = target] { return util::Result<std::string>(p); };
    return updater("0.0.61", std::move(tuning));
  }

  // The executable as it was, and no download left beside it.
  void expectUntouched() {
    EXPECT_EQ(readAll(target), oldBinary);
    EXPECT_FALSE(fs::exists(target + ".new"));
  }

  void expectInstalled() {
    EXPECT_EQ(readAll(target), newBinary);
    EXPECT_EQ(readAll(target + ".old"), oldBinary);
    EXPECT_FALSE(fs::exists(target + ".new"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, executablePerms);
  }

  test::TempDir dir;
  const std::string target = dir / executableName;
  const std::string oldBinary = "#!/bin/sh\necho old\n";
  const std::string newBinary = randomBytes(300 * 1024 + 17);
  ReleaseTree tree;
};

TEST_F(InstallTest, InstallsOverTheExecutableAndKeepsThePreviousOne) {
  const std::string digest = sha256(newBinary);
  std::string upperDigest = digest;
  for (char& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name, checksum;
    bool announceLength;
  };
  const Case cases[] = {
      {"bare digest, length announced", digest, true},
      {"upper case, no length", upperDigest + "\n", false},
      {"digest and file name", digest + "  halvix-desktop-linux\n", true},
      {"digest, tab and more lines", "\t" + digest + "\tx\nother line\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target, std::ios::binary) << oldBinary;
    tree.route(ReleaseTree::executablePath("0.0.62"), serve(200, newBinary, c.announceLength));
    tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, c.checksum));
    updater u = makeUpdater();
    auto done = u.applyToFile("0.0.62", target);
    ASSERT_TRUE(done) << done.error().text;
    expectInstalled();
    EXPECT_EQ(u.state().Progress, c.announceLength ? 1.0 : -1.0);
  }
}

// The name comes from a listing page: whatever it holds, it stays one path segment.
TEST_F(InstallTest, TheVersionIsOnePathSegmentOfTheDownloadAddress) {
  const std::string version = "0.0.62-x?y#z%41 /..";
  const std::string encoded = "0.0.62-x%3Fy%23z%2541%20%2F..";
  EXPECT_EQ(downloadAddress(version), tree.url(ReleaseTree::executablePath(encoded)));
  EXPECT_EQ(downloadAddress("0.0.62-rc.1+b:5"), tree.url(ReleaseTree::executablePath("0.0.62-rc.1+b:5")));

  tree.route(ReleaseTree::executablePath(encoded), serve(200, newBinary));
  tree.route(ReleaseTree::checksumPath(encoded), serve(200, sha256(newBinary)));
  auto done = makeUpdater().applyToFile(version, target);
  ASSERT_TRUE(done) << done.error().text;
  expectInstalled();
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath(encoded)), 1);
}

TEST_F(InstallTest, StaleOldFileMakesWayForTheBackup) {
  std::ofstream(target + ".old") << "left from an earlier update";
  updater u = makeUpdater();
  ASSERT_TRUE(u.applyToFile("0.0.62", target));
  expectInstalled();
}

TEST_F(InstallTest, ProgressFollowsTheAnnouncedLength) {
  // The server sends a quarter at a time and waits until the updater has published it.
  updater u = makeUpdater();
  const std::string body = randomBytes(4 * 65536);
  tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, sha256(body)));
  std::mutex mu;
  std::vector<double> seen;
  auto seenSoFar = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  auto paced = [&](bool announce) {
    return [&, announce](Exchange& ex) {
      ex.writeHead(200, announce ? std::optional<std::size_t>(body.size()) : std::nullopt);
      for (std::size_t q = 0; q < 4; ++q) {
        ex.write(std::string_view(body).substr(q * 65536, 65536));
        if (announce) {
          double want = static_cast<double>(q + 1) / 4;
          waitUntil([&] { return u.state().Progress == want; });
        } else {
          waitUntil([&] { return fs::exists(target + ".new") && fs::file_size(target + ".new") == (q + 1) * 65536; });
        }
        std::lock_guard lock(mu);
        seen.push_back(u.state().Progress);
      }
    };
  };

  tree.route(ReleaseTree::executablePath("0.0.62"), paced(true));
  ASSERT_TRUE(u.applyToFile("0.0.62", target));
  // With the length announced the download can end before the server's last look.
  waitUntil([&] { return seenSoFar().size() == 4; });
  EXPECT_EQ(seenSoFar(), (std::vector<double>{0.25, 0.5, 0.75, 1}));

  seen.clear();
  std::ofstream(target, std::ios::binary) << oldBinary;
  tree.route(ReleaseTree::executablePath("0.0.62"), paced(false));
  ASSERT_TRUE(u.applyToFile("0.0.62", target));
  EXPECT_EQ(seenSoFar(), (std::vector<double>{-1, -1, -1, -1}));
  EXPECT_EQ(readAll(target), body);
}

TEST_F(InstallTest, EveryFailureLeavesTheExecutableAsItWas) {
  const std::string exe = ReleaseTree::executablePath("0.0.62");
  const std::string sum = ReleaseTree::checksumPath("0.0.62");
  const std::string sumURL = tree.url(sum);
  struct Case {
    std::string name;
    std::string path;
    ReleaseTree::Script script;
    std::string want;  // exact text, or a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"wrong digest", sum, serve(200, sha256("something else")), "sha256 校验不符，已放弃替换"},
      {"checksum missing", sum, serve(404, "404 page not found"),
       util::format("更新包缺少校验文件 %s: HTTP 404", sumURL)},
      {"checksum empty", sum, serve(200, " \n"), util::format("更新包缺少校验文件 %s: 校验文件为空", sumURL)},
      {"executable missing", exe, serve(404, "404 page not found"), "下载失败：HTTP 404"},
      {"no response at all", exe, [](Exchange&) {}, "下载失败: Get \"" + tree.url(exe) + "\": "},
      {"connection cut", exe,
       [&](Exchange& ex) {
         ex.writeHead(200, newBinary.size());
         ex.write(std::string_view(newBinary).substr(0, 100000));
       },
       "下载中断: "},
      {"stalled", exe,
       [&](Exchange& ex) {
         ex.writeHead(200, newBinary.size());
         ex.write(std::string_view(newBinary).substr(0, 100000));
         ex.waitForPeerClose();
       },
       "下载中断: 300ms 内未收到任何数据"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.publish("0.0.62", newBinary);
    tree.route(c.path, c.script);
    updater u = makeUpdater();
    auto done = u.applyToFile("0.0.62", target);
    ASSERT_FALSE(done);
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(done.error().text.starts_with(c.want)) << done.error().text;
      EXPECT_GT(done.error().text.size(), c.want.size());
      EXPECT_TRUE(done.error().cause) << "the cause stays reachable";
    } else {
      EXPECT_EQ(done.error().text, c.want);
    }
    expectUntouched();
    EXPECT_FALSE(fs::exists(target + ".old"));
  }
}

TEST_F(InstallTest, UnwritableDownloadFile) {
  fs::create_directory(target + ".new");  // a directory cannot be opened for writing
  updater u = makeUpdater();
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("写临时文件失败: open " + target + ".new: ")) << done.error().text;
  EXPECT_EQ(readAll(target), oldBinary);
  EXPECT_TRUE(fs::is_directory(target + ".new"));
}

TEST_F(InstallTest, FailedBackupKeepsTheExecutable) {
  // A non-empty directory in the backup's place can be neither deleted nor replaced.
  fs::create_directories(target + ".old/inside");
  updater u = makeUpdater();
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("备份旧版本失败: rename " + target + " " + target + ".old: "))
      << done.error().text;
  expectUntouched();
  EXPECT_TRUE(fs::is_directory(target + ".old/inside"));
}

TEST_F(InstallTest, FailedInstallRollsBack) {
  updaterTuning tuning;
  tuning.rename = [&](const std::string& from, const std::string& to) -> util::Status {
    if (from == target + ".new") return util::fail("rename: injected failure");
    fs::rename(from, to);
    return {};
  };
  updater u = makeUpdater(tuning);
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "新版本就位失败（已回滚）: rename: injected failure");
  expectUntouched();
  EXPECT_FALSE(fs::exists(target + ".old"));
}

TEST_F(InstallTest, FailedRollbackLeavesBothFilesForTheUser) {
  updaterTuning tuning;
  tuning.rename = [&](const std::string& from, const std::string& to) -> util::Status {
    if (to == target) return util::fail("rename: injected failure");
    fs::rename(from, to);
    return {};
  };
  updater u = makeUpdater(tuning);
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, util::format("新版本就位失败且回滚失败（rename: injected failure），请手动把 %s 改回 %s",
                                            target + ".old", target));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(readAll(target + ".old"), oldBinary);
  EXPECT_EQ(readAll(target + ".new"), newBinary);
}

}  // namespace
}  // namespace hxd::update
