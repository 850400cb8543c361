// An update killed at any moment, two instances updating one executable, and the
// release scripts' signatures as the updater checks them. POSIX only: the programs
// are shell scripts and the killing is by signal.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/exec_output.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_publisher.hpp"
#include "update/install.hpp"
#include "update/release.hpp"
#include "update/self_path.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ReleaseTree;
using test::serve;

// A program that answers --version as the client does.
std::string program(const std::string& version) { return "#!/bin/sh\necho \"halvix-desktop " + version + "\"\n"; }

void install(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms(0755));
}

std::string versionOf(const std::string& exe) {
  auto ran = platform::execOutput(exe, {"--version"});
  return ran.status ? ran.out : "not runnable: " + ran.status.error().text;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(UpdateFaults, AKillAtAnyStepLeavesARunnableProgramAndStartUpClearsTheRest) {
  test::TestPublisher publisher;
  test::TempDir keys;
  std::ofstream(keys / "public.pem") << publisher.publicKey();
  ReleaseTree tree;
  tree.publishSigned("0.0.62", program("0.0.62"), publisher);
  InstallOptions options;
  options.updateBase = tree.base();
  options.publicKey = publisher.publicKey();
  options.runningVersion = "0.0.61";

  const std::string before = "halvix-desktop 0.0.61\n";
  const std::string after = "halvix-desktop 0.0.62\n";
  struct Case {
    const char* name;
    InstallStep step;
    std::string answer;
  };
  const Case cases[] = {
      {"downloaded", InstallStep::downloaded, before}, {"synced", InstallStep::synced, before},
      {"verified", InstallStep::verified, before},     {"set aside", InstallStep::setAside, before},
      {"replaced", InstallStep::replaced, after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string exe = dir / "halvix-desktop";
    install(exe, program("0.0.61"));
    {
      test::ChildProcess update(HXD_UPDATE_STEP, {"0.0.62", exe, std::to_string(static_cast<int>(c.step)),
                                                  keys / "public.pem", tree.base(), "0.0.61"});
      ASSERT_TRUE(update.waitForOutput("reached", 20s)) << update.err();
      // Another instance updating the same executable meanwhile is refused at once.
      auto second = downloadAndInstall("0.0.62", exe, options);
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().text, "另一个更新正在进行");
      update.signal(SIGKILL);
      ASSERT_TRUE(update.waitFor(10s));
    }
    EXPECT_EQ(versionOf(exe), c.answer);

    // The next start clears what the killed update left; the lock died with it.
    removeStaleUpdate(exe);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"halvix-desktop"});
    EXPECT_EQ(versionOf(exe), c.answer);
    auto again = downloadAndInstall("0.0.62", exe, options);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(versionOf(exe), after);
  }
}

// The key pair and the signed manifests the release scripts make are what the updater
// accepts, only with that key and only for the release it chose: the publisher's own
// older release, or its executable for the other system, served in the place of the new
// one is refused, and the installed executable stays as it was to the byte.
TEST(ReleaseScripts, ASignedTreeInstallsWithItsOwnKeyOnlyAsTheReleaseItIs) {
  test::TempDir work;
  auto run = [](const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{std::string(HXD_SCRIPTS_DIR) + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = platform::execOutput("bash", all, 30s);
    ASSERT_TRUE(ran.status) << script << ": " << ran.status.error().text << "\n" << ran.out;
  };
  run("make-update-key.sh", {work / "keys"});
  run("make-update-key.sh", {work / "other"});
  const std::string key = work / "keys/private.pem";
  for (const std::string version : {"0.0.60", "0.0.62"}) {
    install(work / ("linux-" + version), program(version));
    install(work / ("windows-" + version), "MZ windows build " + version);
    run("package-update-tree.sh", {"-o", work / "tree", "-v", version, "--linux", work / ("linux-" + version),
                                   "--windows", work / ("windows-" + version), "--sign", key});
  }
  const fs::path tree = work.path() / "tree";
  auto published = [&](const std::string& platform, const std::string& version) {
    return tree / platform / version / (platform == "windows" ? "halvix-desktop-windows.exe" : "halvix-desktop-linux");
  };
  auto read = [](const fs::path& file) {
    return platform::readFile(file.string()).value_or("missing " + file.string());
  };

  const fs::path own = published(std::string(platformSegment), "0.0.62");
  EXPECT_EQ(read(own.string() + ".manifest.json"),
            test::manifestText({.version = "0.0.62", .sha256 = test::sha256Hex(read(own))}))
      << "the script and the tests' tree write one format";

  // The updater asks for 0.0.62 of its own system; the server answers with the files of
  // `platform`'s `version`.
  ReleaseTree server;
  auto serveAs0062 = [&](const std::string& platform, const std::string& version) {
    const std::string file = published(platform, version).string();
    server.route(ReleaseTree::executablePath("0.0.62"), serve(200, read(file)));
    server.route(ReleaseTree::checksumPath("0.0.62"), serve(200, read(file + ".sha256")));
    server.route(ReleaseTree::manifestPath("0.0.62"), serve(200, read(file + ".manifest.json")));
    server.route(ReleaseTree::manifestSignaturePath("0.0.62"), serve(200, read(file + ".manifest.json.sig")));
  };
  const std::string otherPlatform = platformSegment == "windows" ? "linux" : "windows";
  const std::string refused = "更新包清单不符，已放弃替换: ";
  struct Case {
    std::string name, platform, version, key, want;
  };
  const Case cases[] = {
      {"another publisher's key", std::string(platformSegment), "0.0.62", "other",
       "更新包签名无效，已放弃替换: 签名与清单不符"},
      {"the older release", std::string(platformSegment), "0.0.60", "keys",
       refused + "清单的版本为 0.0.60，应为 0.0.62"},
      {"the other system's executable", otherPlatform, "0.0.62", "keys",
       refused + "清单的平台为 " + otherPlatform + "，应为 " + std::string(platformSegment)},
  };
  test::TempDir installed;
  const std::string exe = installed / "halvix-desktop";
  install(exe, program("0.0.61"));
  InstallOptions options;
  options.updateBase = server.base();
  options.runningVersion = "0.0.61";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveAs0062(c.platform, c.version);
    options.publicKey = read(work / (c.key + "/public.pem"));
    auto refusal = downloadAndInstall("0.0.62", exe, options);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().text, c.want);
    EXPECT_EQ(read(exe), program("0.0.61"));
    EXPECT_EQ(entries(installed.path()), std::set<std::string>{"halvix-desktop"});
  }

  serveAs0062(std::string(platformSegment), "0.0.62");
  options.publicKey = read(work / "keys/public.pem");
  auto done = downloadAndInstall("0.0.62", exe, options);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(versionOf(exe), "halvix-desktop 0.0.62\n");

  // Packaged again without signing, the version has no signed file left to show.
  run("package-update-tree.sh", {"-o", work / "tree", "-v", "0.0.62", "--linux", work / "linux-0.0.62"});
  const fs::path dir = published("linux", "0.0.62").parent_path();
  EXPECT_EQ(entries(dir), (std::set<std::string>{"halvix-desktop-linux", "halvix-desktop-linux.sha256"}));
}

}  // namespace
}  // namespace hxd::update
#endif
