/*
 * Runs the updater against a local HTTP tree of releases and checks both the error texts and what
 * is left in the executable's directory. The fixture writes an old executable and publishes
 * 0.0.62; a test then swaps routes of that tree or fields of UpdaterTuning, builds an updater with
 * makeUpdater and calls applyToFile. expectInstalled and expectUntouched look at the whole
 * directory, so a forgotten download or lock file fails a test too. Routes must be in place before
 * applyToFile runs, and the public key before makeUpdater is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/read_all.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_publisher.hpp"
#include "support/wait_until.hpp"
#include "update/install.hpp"
#include "update/self_path.hpp"
#include "update/updater.hpp"
#include "util/format.hpp"
#include "util/signal.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ReleaseTree;
using test::serve;
using test::waitUntil;
using Exchange = test::ScriptedHttpServer::Exchange;

using test::readAll;

// The fixed seed makes each call start the same sequence, so a failure can be repeated and a
// shorter result is a prefix of a longer one. Two calls with the same length give equal bytes, not
// two different files.
std::string randomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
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
  // Each test starts from this state. The mode is set explicitly because a newly created file has
  // no execute bits, and expectInstalled later wants them on the file that replaces this one.
  void SetUp() override {
    std::ofstream(target, std::ios::binary) << oldBinary;
    fs::permissions(target, fs::perms(0755));
    tree.list({"0.0.61", "0.0.62"});
    tree.publish("0.0.62", newBinary);
  }

  // Built without a key unless a test gives one.
  updater makeUpdater(UpdaterTuning tuning = {}) {
    // These three fields are overwritten whatever the caller passed; the rest of its tuning, such
    // as rename, stallLimit or busyLimit, goes through untouched.
    tuning.updateBase = tree.base();
    tuning.installPath = [p = target] { return util::Result<std::string>(p); };
    // Read at this moment, so a test that wants a key has to assign publicKey before it calls
    // makeUpdater.
    tuning.publicKey = publicKey;
    return updater("0.0.61", std::move(tuning));
  }

  // What lies beside the executable: downloads, backups, locks.
  std::set<std::string> besides() const {
    // Only names directly in the directory are collected, without descending. The set makes
    // comparisons independent of the order in which the file system lists them.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != executableName) names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The size of the download in progress.
  std::uintmax_t downloaded() const {
    // The download's name ends in a random suffix, so it is found by its prefix. Zero stands for a
    // download that has not created its file yet, which lets a waiting test simply poll.
    for (const auto& name : besides()) {
      if (name.starts_with(executableName + ".new-")) return fs::file_size(dir / name);
    }
    return 0;
  }

  // The executable as it was, and nothing left beside it.
  void expectUntouched() {
    EXPECT_EQ(readAll(target), oldBinary);
    EXPECT_EQ(besides(), std::set<std::string>{});
  }

  // Demands the new bytes under the executable's name, the old ones in the backup, and nothing
  // else in the directory: the download has to be renamed away and the lock file removed. The mask
  // limits the comparison to the read, write and execute bits.
  void expectInstalled() {
    EXPECT_EQ(readAll(target), newBinary);
    EXPECT_EQ(readAll(target + ".old"), oldBinary);
    EXPECT_EQ(besides(), std::set<std::string>{executableName + ".old"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, executablePerms);
  }

  // Members are initialised in the order they are declared, so dir has to stay above target, whose
  // path is built from it.
  test::TempDir dir;
  const std::string target = dir / executableName;
  const std::string oldBinary = "#!/bin/sh\necho old\n";
  // 300 * 1024 + 17 is 307217 bytes: more than four blocks of 64 KiB and not a whole number of
  // them, so an install also has to handle a short last piece.
  const std::string newBinary = randomBytes(300 * 1024 + 17);
  std::string publicKey;
  ReleaseTree tree;
};

// Compared with the whole captured output, so the line break at the end counts and no other text
// may be printed.
const char unsignedNotice[] = "更新包未做签名校验（此构建未内置公钥）\n";

// The checksum may be written in several shapes: the digest is the first word, in either case, and
// what follows it is ignored. Each round leaves its .old file behind, so from the second round on
// a backup is also replaced.
TEST_F(InstallTest, InstallsOverTheExecutableAndKeepsThePreviousOne) {
  const std::string digest = test::sha256Hex(newBinary);
  std::string upperDigest = digest;
  // toupper is only defined for values of unsigned char, hence the inner cast. The digits of the
  // digest stay as they are; only a to f change.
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
    // Puts the old bytes back under the executable's name, because the previous round has
    // installed the new ones and expectInstalled wants the old ones in the backup.
    std::ofstream(target, std::ios::binary) << oldBinary;
    tree.route(ReleaseTree::executablePath("0.0.62"), serve(200, newBinary, c.announceLength));
    tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, c.checksum));
    updater u = makeUpdater();
    auto done = u.applyToFile("0.0.62", target);
    ASSERT_TRUE(done) << done.error().text;
    expectInstalled();
    // Without an announced length no fraction can be worked out, and Progress stays at -1 even
    // after a successful install.
    EXPECT_EQ(u.state().Progress, c.announceLength ? 1.0 : -1.0);
  }
}

// The name comes from a listing page: whatever it holds, it stays one path segment.
TEST_F(InstallTest, TheVersionIsOnePathSegmentOfTheDownloadAddress) {
  // Each character that could end or split the segment is escaped: ? becomes %3F, # becomes %23
  // and / becomes %2F. The percent sign itself becomes %25, so %41 turns into %2541 and is not
  // read as the letter A. The two dots stay, harmless inside a longer segment.
  const std::string version = "0.0.62-x?y#z%41 /..";
  const std::string encoded = "0.0.62-x%3Fy%23z%2541%20%2F..";
  EXPECT_EQ(downloadAddress(tree.base(), version), tree.url(ReleaseTree::executablePath(encoded)));
  // Plus and colon are allowed in a path segment and stay unescaped.
  EXPECT_EQ(downloadAddress(tree.base(), "0.0.62-rc.1+b:5"), tree.url(ReleaseTree::executablePath("0.0.62-rc.1+b:5")));

  tree.route(ReleaseTree::executablePath(encoded), serve(200, newBinary));
  tree.route(ReleaseTree::checksumPath(encoded), serve(200, test::sha256Hex(newBinary)));
  auto done = makeUpdater().applyToFile(version, target);
  ASSERT_TRUE(done) << done.error().text;
  expectInstalled();
  // The server counted the request under the escaped path, so the address that was fetched is the
  // one downloadAddress builds.
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath(encoded)), 1);
}

// expectInstalled reads the backup's content, so the earlier text must have been replaced by the
// executable that was running until now.
TEST_F(InstallTest, StaleOldFileMakesWayForTheBackup) {
  std::ofstream(target + ".old") << "left from an earlier update";
  updater u = makeUpdater();
  ASSERT_TRUE(u.applyToFile("0.0.62", target));
  expectInstalled();
}

// The server script and the updater run in step: after each quarter the script blocks until the
// updater shows it has taken it, then records Progress. Sending the body in one go would let
// intermediate values pass unseen.
TEST_F(InstallTest, ProgressFollowsTheAnnouncedLength) {
  // The server sends a quarter at a time and waits until the updater has published it.
  updater u = makeUpdater();
  // Four blocks of 65536 bytes make each one exactly a quarter. The fractions 0.25, 0.5, 0.75 and
  // 1 are exact in a double, so comparing them with == is sound.
  const std::string body = randomBytes(4 * 65536);
  tree.route(ReleaseTree::checksumPath("0.0.62"), serve(200, test::sha256Hex(body)));
  // Guards seen, which the server's script fills while the test's own thread reads it.
  std::mutex mu;
  std::vector<double> seen;
  auto seenSoFar = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  auto paced = [&](bool announce) {
    // announce is captured by value because the returned script outlives this call; the other
    // captures refer to locals of the test, which live until it ends.
    return [&, announce](Exchange& ex) {
      ex.writeHead(200, announce ? std::optional<std::size_t>(body.size()) : std::nullopt);
      for (std::size_t q = 0; q < 4; ++q) {
        ex.write(std::string_view(body).substr(q * 65536, 65536));
        // With a length, Progress itself tells that the block has arrived. Without one it stays at
        // -1, so the size of the download file on disk is watched: 65536 after the first block,
        // 131072 after the second.
        if (announce) {
          double want = static_cast<double>(q + 1) / 4;
          waitUntil([&] { return u.state().Progress == want; });
        } else {
          waitUntil([&] { return downloaded() == (q + 1) * 65536; });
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

  // Safe to touch here without the lock, since the wait above has seen all four entries of the
  // first script.
  seen.clear();
  std::ofstream(target, std::ios::binary) << oldBinary;
  tree.route(ReleaseTree::executablePath("0.0.62"), paced(false));
  ASSERT_TRUE(u.applyToFile("0.0.62", target));
  EXPECT_EQ(seenSoFar(), (std::vector<double>{-1, -1, -1, -1}));
  EXPECT_EQ(readAll(target), body);
}

// Each round publishes a sound release, replaces one of its two routes with a faulty script and
// expects the exact failure. The executable must keep its bytes, and no download, backup or lock
// may remain.
TEST_F(InstallTest, EveryFailureLeavesTheExecutableAsItWas) {
  const std::string exe = ReleaseTree::executablePath("0.0.62");
  const std::string sum = ReleaseTree::checksumPath("0.0.62");
  const std::string sumURL = tree.url(sum);
  struct Case {
    std::string name;
    std::string path;
    ReleaseTree::Script script;
    std::string want;  // exact text, or a prefix when it ends in ": "
    // Short only where the case waits for it: a slow machine must not turn the other
    // cases into stalls.
    std::chrono::milliseconds stallLimit = 60s;
  };
  const Case cases[] = {
      {"wrong digest", sum, serve(200, test::sha256Hex("something else")), "sha256 校验不符，已放弃替换"},
      {"checksum missing", sum, serve(404, "404 page not found"),
       util::format("更新包缺少校验文件 %s: HTTP 404", sumURL)},
      {"checksum empty", sum, serve(200, " \n"), util::format("更新包缺少校验文件 %s: 校验文件为空", sumURL)},
      {"executable missing", exe, serve(404, "404 page not found"), "下载失败：HTTP 404"},
      {"no response at all", exe, [](Exchange&) {}, "下载失败: Get \"" + tree.url(exe) + "\": "},
      {"connection cut", exe,
       [&](Exchange& ex) {
         // The head promises 307217 bytes but only 100000 follow before the script returns, so the
         // body ends early.
         ex.writeHead(200, newBinary.size());
         ex.write(std::string_view(newBinary).substr(0, 100000));
       },
       "下载中断: "},
      {"stalled", exe,
       [&](Exchange& ex) {
         ex.writeHead(200, newBinary.size());
         ex.write(std::string_view(newBinary).substr(0, 100000));
         // Keeps the connection open without sending more, so that only the updater's own stall
         // limit, 300 ms in this case, can end the download.
         ex.waitForPeerClose();
       },
       "下载中断: 300ms 内未收到任何数据", 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing again puts back the route that the previous case replaced, so each round has a
    // single fault.
    tree.publish("0.0.62", newBinary);
    tree.route(c.path, c.script);
    UpdaterTuning tuning;
    tuning.stallLimit = c.stallLimit;
    updater u = makeUpdater(tuning);
    auto done = u.applyToFile("0.0.62", target);
    ASSERT_FALSE(done);
    // The part after such a prefix comes from the system or the network layer and varies; the test
    // only requires that something follows it and that the cause is attached.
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

// The name is 240 characters long. The lock adds .update-lock, 12 more, giving 252, under the
// usual limit of 255. The download adds .new- and its suffix, which passes the limit, so the lock
// is taken and opening the download is what fails.
TEST_F(InstallTest, UncreatableDownloadFile) {
  // The download's name, the executable's and a random suffix, is longer than a file
  // name may be, while the lock's still fits.
  const std::string longTarget = dir / (std::string(236, 'x') + ".exe");
  std::ofstream(longTarget, std::ios::binary) << oldBinary;
  updater u = makeUpdater();
  auto done = u.applyToFile("0.0.62", longTarget);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("写临时文件失败: open " + longTarget + ".new-")) << done.error().text;
  EXPECT_EQ(readAll(longTarget), oldBinary);
  // The long-named file is the only extra entry: the lock taken for the attempt has been removed
  // again, and the fixture's own executable is left out by besides.
  EXPECT_EQ(besides(), std::set<std::string>{fs::path(longTarget).filename().string()});
}

TEST_F(InstallTest, FailedBackupKeepsTheExecutable) {
  // A non-empty directory in the backup's place can be neither deleted nor replaced.
  fs::create_directories(target + ".old/inside");
  updater u = makeUpdater();
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
#ifdef _WIN32
  // Here the running executable is moved aside, so its path is empty until the new file arrives.
  const std::string op = "rename ";
#else
  // A second hard link keeps the old file while its first name stays in place, so the path holds a
  // program at each moment of the swap.
  const std::string op = "link ";
#endif
  EXPECT_TRUE(done.error().text.starts_with("备份旧版本失败: " + op + target + " " + target + ".old: "))
      << done.error().text;
  EXPECT_EQ(readAll(target), oldBinary);
  // The directory in the backup's place is all that remains, so the finished download and the lock
  // were cleaned up after the refusal.
  EXPECT_EQ(besides(), std::set<std::string>{executableName + ".old"});
  EXPECT_TRUE(fs::is_directory(target + ".old/inside"));
}

// After the failed swap the backup must be gone as well as the download, which expectUntouched
// checks along with the old bytes.
TEST_F(InstallTest, FailedInstallRollsBack) {
  UpdaterTuning tuning;
  tuning.rename = [&](const std::string& from, const std::string& to) -> util::Status {
    // Fails only the move of the download into place. A rename from the backup to the target is
    // let through, because that is the rollback under test.
    if (to == target && from != target + ".old") return util::fail("rename: injected failure");
    fs::rename(from, to);
    return {};
  };
  updater u = makeUpdater(tuning);
  auto done = u.applyToFile("0.0.62", target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "新版本就位失败（已回滚）: rename: injected failure");
  expectUntouched();
}

// Another program holding the download or the executable for a moment (a virus scanner)
// delays the swap instead of failing it; a lasting hold or any other refusal fails it
// with the executable back in place.
TEST_F(InstallTest, ARenameRefusedForABusyFileIsTriedAgainForAWhile) {
#ifdef _WIN32
  const std::error_code busy(32, std::system_category());      // ERROR_SHARING_VIOLATION
  const std::error_code denied(5, std::system_category());     // ERROR_ACCESS_DENIED
  const std::error_code refused(183, std::system_category());  // ERROR_ALREADY_EXISTS
#else
  // Two codes count as a passing hold on the file and are tried again; the third, a refused
  // permission, will not go away by waiting and must fail at once.
  const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
  const std::error_code denied = std::make_error_code(std::errc::text_file_busy);
  const std::error_code refused = std::make_error_code(std::errc::permission_denied);
#endif
  struct Case {
    const char* what;
    std::error_code code;
    // With 2 failures the first two tries are refused and the third succeeds, which makes 3
    // attempts; 1000 is more than the time limit allows, so such a case never succeeds.
    int failures;  // of the rename into place, before it works
    bool installs;
    // -1 marks the case whose number of tries depends on the machine's speed; it is checked
    // against a range instead.
    int attempts;
  };
  const Case cases[] = {
      {"busy twice", busy, 2, true, 3},
      {"busy in another way, once", denied, 1, true, 2},
      {"busy for longer than the limit", busy, 1000, false, -1},
      {"refused for good", refused, 1000, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the backup of an earlier successful round, since expectUntouched accepts nothing
    // beside the executable.
    fs::remove(target + ".old");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << oldBinary;
    int attempts = 0;
    UpdaterTuning tuning;
    tuning.busyLimit = std::chrono::milliseconds(400);
    tuning.rename = [&](const std::string& from, const std::string& to) -> util::Status {
      // The counter comes last in the condition, so it grows only for moves into place and neither
      // a backup nor a rollback is counted.
      if (to == target && from != target + ".old" && attempts++ < c.failures) {
        return util::fail(util::Error("rename: held", c.code));
      }
      fs::rename(from, to);
      return {};
    };
    updater u = makeUpdater(tuning);
    const auto began = std::chrono::steady_clock::now();
    auto done = u.applyToFile("0.0.62", target);
    const auto took = std::chrono::steady_clock::now() - began;
    if (c.installs) {
      ASSERT_TRUE(done) << done.error().text;
      expectInstalled();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text, "新版本就位失败（已回滚）: rename: held");
      expectUntouched();
    }
    if (c.attempts > 0) {
      EXPECT_EQ(attempts, c.attempts);
    } else {
      // 50, 100 and 200 ms, then what is left of the 400: five attempts at most (four
      // when the machine is slow), never a busy loop.
      EXPECT_GE(attempts, 3);
      // Counting the waits, the tries fall at about 0, 50, 150, 350 and 400 ms, which gives the
      // upper bound of five.
      EXPECT_LE(attempts, 5);
      EXPECT_GE(took, std::chrono::milliseconds(400));
    }
    // Picks out the case that is refused for good. Its bound of 300 ms lies below the 400 ms busy
    // limit, so waiting that limit out would show.
    if (c.failures > 10 && c.attempts == 1) {
      EXPECT_LT(took, std::chrono::milliseconds(300)) << "no wait";
    }
  }
}

#ifdef _WIN32
// Only where the executable leaves its path between two renames can a failed rollback
// leave no program there.
TEST_F(InstallTest, FailedRollbackLeavesBothFilesForTheUser) {
  UpdaterTuning tuning;
  tuning.rename = [&](const std::string& from, const std::string& to) -> util::Status {
    // Refuses each move onto the executable's path, the rollback included; moving the executable
    // away to its backup still works.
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
  auto left = besides();
  // Keeps only the download's name, found by its prefix, so the backup does not count as the one
  // file expected here.
  std::erase_if(left, [&](const std::string& name) { return !name.starts_with(executableName + ".new-"); });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(readAll(dir / *left.begin()), newBinary);
}
#endif

// With no key there is nothing to check a signature against, so neither the manifest nor its
// signature is even requested; the notice on standard output is the only difference the user sees.
TEST_F(InstallTest, WithoutAKeyUnsignedReleasesInstallWithANotice) {
  updater u = makeUpdater();
  testing::internal::CaptureStdout();
  auto done = u.applyToFile("0.0.62", target);
  // Capturing ends before the first assertion, so that a failing one does not leave the program's
  // output redirected.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error().text;
  expectInstalled();
  EXPECT_EQ(out, unsignedNotice);
  EXPECT_EQ(tree.hits(ReleaseTree::manifestPath("0.0.62")), 0);
  EXPECT_EQ(tree.hits(ReleaseTree::manifestSignaturePath("0.0.62")), 0);
}

// A release whose manifest the publisher did not sign as it is served.
TEST_F(InstallTest, WithAKeyAManifestWithoutThePublishersSignatureIsRefused) {
  // Two key pairs: the updater knows the first one's public key, while the second makes
  // well-formed signatures that must not count.
  test::TestPublisher publisher;
  test::TestPublisher stranger;
  publicKey = publisher.publicKey();
  const std::string good = test::manifestText({.version = "0.0.62", .sha256 = test::sha256Hex(newBinary)});
  const std::string manifest = ReleaseTree::manifestPath("0.0.62");
  const std::string signature = ReleaseTree::manifestSignaturePath("0.0.62");
  const std::string refused = "更新包签名无效，已放弃替换: ";
  struct Case {
    std::string name, path;
    ReleaseTree::Script script;
    std::string want;
  };
  // Two rows show what the signature has to cover. One over the executable alone is refused, as it
  // does not match the manifest's bytes. A manifest changed to 0.0.63 fails on its signature and
  // not on its version, so the signature is checked before the content is.
  const Case cases[] = {
      {"no manifest", manifest, serve(404, "404 page not found"),
       refused + "缺少签名清单 " + tree.url(manifest) + ": HTTP 404"},
      {"empty manifest", manifest, serve(200, "\n"), refused + "缺少签名清单 " + tree.url(manifest) + ": 清单为空"},
      {"no signature", signature, serve(404, "404 page not found"),
       refused + "缺少签名文件 " + tree.url(signature) + ": HTTP 404"},
      {"empty signature", signature, serve(200, " \n"),
       refused + "缺少签名文件 " + tree.url(signature) + ": 签名文件为空"},
      {"not a signature", signature, serve(200, "not a signature"),
       refused + "签名格式不符，应为 64 字节 r||s 的 base64"},
      {"a stranger's signature", signature, serve(200, stranger.sign(good)), refused + "签名与清单不符"},
      {"a signature of the executable alone", signature, serve(200, publisher.sign(newBinary)),
       refused + "签名与清单不符"},
      {"the manifest changed after signing", manifest,
       serve(200, test::manifestText({.version = "0.0.63", .sha256 = test::sha256Hex(newBinary)})),
       refused + "签名与清单不符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores a complete signed release, after which the next line breaks a single part of it.
    tree.publishSigned("0.0.62", newBinary, publisher);
    tree.route(c.path, c.script);
    auto refusal = makeUpdater().applyToFile("0.0.62", target);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().text, c.want);
    EXPECT_TRUE(refusal.error().cause) << "the cause stays reachable";
    expectUntouched();
  }
  // The count covers all rounds together: a bad signature is found before any of the executable is
  // requested.
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")), 0) << "refused before the download";
}

// The publisher's signature vouches for a manifest; only one that describes the release
// the updater chose, for this program and this system, lets the executable in.
TEST_F(InstallTest, WithAKeyOnlyASignedManifestOfThisReleaseInstalls) {
  test::TestPublisher publisher;
  publicKey = publisher.publicKey();
  const std::string digest = test::sha256Hex(newBinary);
  const std::string system(platformSegment);
  const std::string otherSystem = system == "windows" ? "linux" : "windows";
  const std::string refused = "更新包清单不符，已放弃替换: ";
  // A JSON object left open after the digest, so that a case can close it without a version or add
  // one of the wrong type.
  const std::string head = R"({"name":"halvix-desktop","platform":")" + system + R"(","sha256":")" + digest + "\"";
  struct Case {
    std::string name, manifest, want;
    bool downloads = false;  // refused only once the executable is there to compare
  };
  // The version must match as text: 0.0.62-rc1 is refused for 0.0.62 although newerThan ranks the
  // two equal.
  const Case cases[] = {
      {"an older release", test::manifestText({.version = "0.0.60", .sha256 = digest}),
       refused + "清单的版本为 0.0.60，应为 0.0.62"},
      {"a pre-release of the version", test::manifestText({.version = "0.0.62-rc1", .sha256 = digest}),
       refused + "清单的版本为 0.0.62-rc1，应为 0.0.62"},
      {"the other system", test::manifestText({.version = "0.0.62", .platform = otherSystem, .sha256 = digest}),
       refused + "清单的平台为 " + otherSystem + "，应为 " + system},
      {"another program", test::manifestText({.name = "halvix-server", .version = "0.0.62", .sha256 = digest}),
       refused + "清单的程序名为 halvix-server，应为 halvix-desktop"},
      {"another executable", test::manifestText({.version = "0.0.62", .sha256 = test::sha256Hex(oldBinary)}),
       refused + "清单的 sha256 与下载的文件不符", true},
      {"not JSON", "name=halvix-desktop\n", refused + "清单不是有效的 JSON: "},
      {"no version", head + "}", refused + "清单缺少 version"},
      {"a version that is a number", head + R"(,"version":62})", refused + "清单的 version 不是字符串"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.publishSigned("0.0.62", newBinary, publisher);
    // Replaces the manifest with the case's own, signed by the right publisher, so the signature
    // holds and the content alone is the reason for the refusal.
    tree.publishManifest("0.0.62", c.manifest, publisher);
    // The server's counter runs on over the rounds, so the downloads of one round are the
    // difference from this value.
    const int downloads = tree.hits(ReleaseTree::executablePath("0.0.62"));
    auto refusal = makeUpdater().applyToFile("0.0.62", target);
    ASSERT_FALSE(refusal);
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(refusal.error().text.starts_with(c.want)) << refusal.error().text;
    } else {
      EXPECT_EQ(refusal.error().text, c.want);
    }
    EXPECT_TRUE(refusal.error().cause) << "the cause stays reachable";
    EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")) - downloads, c.downloads ? 1 : 0);
    expectUntouched();
  }

  tree.publishSigned("0.0.62", newBinary, publisher);
  updater u = makeUpdater();
  testing::internal::CaptureStdout();
  auto done = u.applyToFile("0.0.62", target);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no notice of an unsigned update";
  ASSERT_TRUE(done) << done.error().text;
  expectInstalled();
}

// Signed or not, a release is an update only when it is newer than the running version;
// it is refused before anything is fetched.
TEST_F(InstallTest, NothingAtOrBelowTheRunningVersionInstalls) {
  test::TestPublisher publisher;
  for (bool keyed : {false, true}) {
    publicKey = keyed ? publisher.publicKey() : "";
    for (const std::string version : {"0.0.61", "0.0.61.0", "0.0.61-hotfix", "0.0.60", "v0.0.9", "dev"}) {
      SCOPED_TRACE(version + (keyed ? ", signed" : ", unsigned"));
      // The release is complete and properly signed, which leaves its version as the only ground
      // for refusing it.
      tree.publishSigned(version, newBinary, publisher);
      auto refusal = makeUpdater().applyToFile(version, target);
      ASSERT_FALSE(refusal);
      EXPECT_EQ(refusal.error().text, "版本 " + version + " 不高于当前版本 0.0.61，拒绝安装");
      EXPECT_EQ(tree.hits(ReleaseTree::executablePath(version)), 0);
      EXPECT_EQ(tree.hits(ReleaseTree::manifestPath(version)), 0);
      expectUntouched();
    }
  }
}

// The first update is held inside its download until the second has been turned away, so the two
// surely overlap. The waits are bounded by 10 seconds so that a broken lock fails the test instead
// of hanging it.
TEST_F(InstallTest, OfTwoUpdatesAtOnceOneInstallsAndTheOtherIsRefused) {
  util::Signal firstDownloading;
  util::Signal secondRefused;
  tree.route(ReleaseTree::executablePath("0.0.62"), [&](test::ScriptedHttpServer::Exchange& ex) {
    firstDownloading.fire();
    secondRefused.waitFor(10s);
    ex.respond(200, newBinary);
  });
  updater first = makeUpdater();
  updater second = makeUpdater();
  // Written by the running thread and read only after join, which makes the access orderly without
  // a lock.
  util::Status installed;
  std::thread running([&] { installed = first.applyToFile("0.0.62", target); });
  ASSERT_TRUE(firstDownloading.waitFor(10s));
  auto refused = second.applyToFile("0.0.62", target);
  // Has to come before join: the first download goes on only after this signal or its 10 second
  // limit.
  secondRefused.fire();
  running.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "另一个更新正在进行");
  ASSERT_TRUE(installed) << installed.error().text;
  expectInstalled();
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")), 1) << "the refused one downloads nothing";
}

TEST_F(InstallTest, StartUpRemovesLeftoversUnlessAnUpdateIsUnderWay) {
  // The leftovers include the lock file itself: its mere presence does not mean that an update is
  // running, only a lock held on it does.
  const std::vector<std::string> leftovers = {executableName + ".old", executableName + ".new",
                                              executableName + ".new-123456", executableName + ".update-lock"};
  for (const auto& name : leftovers) std::ofstream(dir / name) << "left behind";
  std::ofstream(dir / "config.json") << "{}";
  // Shares the executable's name as a prefix but is none of the updater's files, so cleaning up
  // must not go by that prefix alone.
  std::ofstream(dir / (executableName + ".log")) << "kept";

  {
    auto held = platform::FileLock::tryTake(UpdateFiles(target).lock);
    // The first test is for an error while locking, the second for whether the lock was obtained.
    // It is held until the end of this block, and only then may the next call remove anything.
    ASSERT_TRUE(held && *held);
    removeStaleUpdate(target);
    for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  removeStaleUpdate(target);
  EXPECT_EQ(besides(), (std::set<std::string>{"config.json", executableName + ".log"}));
  EXPECT_EQ(readAll(target), oldBinary);
  removeStaleUpdate(target);  // nothing left to remove: no complaint
}

}  // namespace
}  // namespace hxd::update
