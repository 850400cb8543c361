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

std::set<std::string> entries(const test::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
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
      test::ChildProcess update(
          HXD_UPDATE_STEP, {"0.0.62", exe, std::to_string(static_cast<int>(c.step)), keys / "public.pem", tree.base()});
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
    EXPECT_EQ(entries(dir), std::set<std::string>{"halvix-desktop"});
    EXPECT_EQ(versionOf(exe), c.answer);
    auto again = downloadAndInstall("0.0.62", exe, options);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(versionOf(exe), after);
  }
}

// The key pair and the signatures the release scripts make are what the updater
// accepts, and only with that key.
TEST(ReleaseScripts, ASignedTreeInstallsWithItsOwnKeyOnly) {
  test::TempDir work;
  auto run = [](const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{std::string(HXD_SCRIPTS_DIR) + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = platform::execOutput("bash", all, 30s);
    ASSERT_TRUE(ran.status) << script << ": " << ran.status.error().text << "\n" << ran.out;
  };
  run("make-update-key.sh", {work / "keys"});
  run("make-update-key.sh", {work / "other"});
  const std::string published = work / "published";
  install(published, program("0.0.62"));
  run("package-update-tree.sh",
      {"-o", work / "tree", "-v", "0.0.62", "--linux", published, "--sign", work / "keys/private.pem"});

  ReleaseTree tree;
  const fs::path dir = work.path() / "tree" / std::string(platformSegment) / "0.0.62";
  const std::string name(executableName);
  auto serveFile = [&](const std::string& path, const std::string& file) {
    tree.route(path, serve(200, platform::readFile((dir / file).string()).value_or("")));
  };
  serveFile(ReleaseTree::executablePath("0.0.62"), name);
  serveFile(ReleaseTree::checksumPath("0.0.62"), name + ".sha256");
  serveFile(ReleaseTree::signaturePath("0.0.62"), name + ".sig");

  test::TempDir installed;
  const std::string exe = installed / "halvix-desktop";
  install(exe, program("0.0.61"));
  InstallOptions options;
  options.updateBase = tree.base();
  options.publicKey = platform::readFile(work / "other/public.pem").value_or("");
  auto refused = downloadAndInstall("0.0.62", exe, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "更新包签名无效，已放弃替换: 签名与更新包不符");
  EXPECT_EQ(versionOf(exe), "halvix-desktop 0.0.61\n");

  options.publicKey = platform::readFile(work / "keys/public.pem").value_or("");
  auto done = downloadAndInstall("0.0.62", exe, options);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(versionOf(exe), "halvix-desktop 0.0.62\n");

  // Packaged again without signing, the version has no signature left to show.
  run("package-update-tree.sh", {"-o", work / "tree", "-v", "0.0.62", "--linux", published});
  EXPECT_FALSE(fs::exists(dir / (name + ".sig")));
}

}  // namespace
}  // namespace hxd::update
#endif
