// An update installed over a running Windows executable: Windows lets a running
// program be renamed but not deleted, so the old one moves aside while it runs and its
// copy goes at the next start.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"
#include "support/loopback_http_server.hpp"
#include "support/release_tree.hpp"
#include "support/test_publisher.hpp"
#include "update/install.hpp"
#include "update/self_path.hpp"

namespace hxd::update {
namespace {
namespace fs = std::filesystem;

class UpdateTree {
 public:
  UpdateTree(std::string executable, const test::TestPublisher& publisher)
      : executable_(std::move(executable)),
        manifest_(test::manifestText({.version = "0.0.62", .sha256 = test::sha256Hex(executable_)})),
        signature_(publisher.sign(manifest_)),
        server_([this](const test::HttpRequest& req) { return serve(req); }) {}
  std::string origin() const { return server_.origin(); }

 private:
  test::HttpResponse serve(const test::HttpRequest& req) {
    const std::string base = "/windows/0.0.62/halvix-desktop-windows.exe";
    if (req.target() == base) return test::textResponse(200, "application/octet-stream", executable_);
    if (req.target() == base + ".sha256") {
      return test::textResponse(200, "text/plain", test::sha256Hex(executable_) + "  halvix-desktop-windows.exe\n");
    }
    if (req.target() == base + ".manifest.json") return test::textResponse(200, "application/json", manifest_);
    if (req.target() == base + ".manifest.json.sig") return test::textResponse(200, "text/plain", signature_);
    return test::textResponse(404, "text/plain", "not found");
  }
  std::string executable_;
  std::string manifest_;
  std::string signature_;
  test::LoopbackHttpServer server_;
};

// Each test works in a folder of its own whose name is not ASCII, removed afterwards
// whatever the test's outcome; the executable to update is a copy of the test program.
class WindowsUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = platform::toPath(platform::fromPath(fs::temp_directory_path())) /
           platform::toPath("hxd 更新 " + name + " " + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir_);
    exe = path("halvix-desktop-windows.exe");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return platform::fromPath(dir_ / platform::toPath(name)); }

  // Copies the test program into place as the executable to update and gives its bytes.
  std::string placeExecutable() {
    fs::copy_file(platform::toPath(HXD_WIN_CHILD), platform::toPath(exe), fs::copy_options::overwrite_existing);
    auto bytes = platform::readFile(exe);
    if (!bytes) ADD_FAILURE() << bytes.error().text;
    return bytes ? *bytes : std::string();
  }

  // The published version is the same program with bytes appended, which Windows
  // ignores when it runs it and which tell the two files apart.
  static std::string publishedFrom(const std::string& current) { return current + "halvix-desktop 0.0.62"; }

  InstallOptions optionsFor(const UpdateTree& tree) const {
    InstallOptions options;
    options.updateBase = tree.origin();
    options.publicKey = publisher.publicKey();
    options.runningVersion = "0.0.61";
    return options;
  }

  fs::path dir_;
  std::string exe;  // the executable to update, in the test's folder
  test::TestPublisher publisher;
};

TEST_F(WindowsUpdate, TheRunningExecutableIsMovedAsideAndItsCopyRemovedAtTheNextStart) {
  const std::string current = placeExecutable();
  const std::string published = publishedFrom(current);
  UpdateTree tree(published, publisher);

  auto running = platform::startProcess({exe, {"sleep"}, nullptr});
  ASSERT_TRUE(running) << running.error().text;

  auto installed = downloadAndInstall("0.0.62", exe, optionsFor(tree));
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(platform::readFile(exe), published);
  EXPECT_EQ(platform::readFile(exe + ".old"), current);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "only the two executables";

  auto updated = platform::startProcess({exe, {"exit", "7"}, nullptr});
  ASSERT_TRUE(updated) << updated.error().text;
  auto status = (*updated)->wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "exit status 7") << "the new executable runs";

  (*running)->kill();
  (void)(*running)->wait();
  removeStaleUpdate(exe);
  EXPECT_FALSE(platform::pathExists(exe + ".old"));
  EXPECT_TRUE(platform::pathExists(exe));
}

// A program that opens the download just as it is to take the executable's place (a
// virus scanner looking at a new executable does) makes the swap wait, not fail.
TEST_F(WindowsUpdate, ASwapRefusedWhileAnotherProgramHoldsTheDownloadSucceedsOnceItLetsGo) {
  const std::string mark = path("held");
  const std::string current = placeExecutable();
  const std::string published = publishedFrom(current);
  UpdateTree tree(published, publisher);

  std::shared_ptr<platform::Process> holder;
  std::chrono::steady_clock::time_point heldFrom;
  InstallOptions options = optionsFor(tree);
  options.reached = [&](InstallStep step) {
    if (step != InstallStep::verified) return;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = platform::fromPath(entry.path().filename());
      if (!name.starts_with("halvix-desktop-windows.exe.new-")) continue;
      auto started =
          platform::startProcess({HXD_WIN_CHILD, {"hold", platform::fromPath(entry.path()), "1000", mark}, nullptr});
      ASSERT_TRUE(started) << started.error().text;
      holder = std::move(*started);
    }
    ASSERT_TRUE(holder) << "no download beside the executable";
    for (int i = 0; i < 200 && !platform::pathExists(mark); ++i) ::Sleep(25);
    ASSERT_TRUE(platform::pathExists(mark)) << "the helper did not open the download";
    heldFrom = std::chrono::steady_clock::now();
  };
  auto installed = downloadAndInstall("0.0.62", exe, options);
  const auto waited = std::chrono::steady_clock::now() - heldFrom;
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the swap did not meet the held file";
  EXPECT_EQ(platform::readFile(exe), published);
  EXPECT_EQ(platform::readFile(exe + ".old"), current);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->wait()) << "the helper held the file and let go";
}

// A restart that cannot start the new executable ends the client: a user without a
// console learns of it from a message box naming what to start by hand.
TEST_F(WindowsUpdate, AFailedRestartIsShownInAMessageBox) {
  const std::string record = path("dialog.txt");
  const std::string missing = path("不在.exe");
  std::string errors;
  auto child = platform::startProcess(
      {HXD_WIN_CHILD, {"restart-fails", record, missing}, [&](std::string_view bytes) { errors.append(bytes); }});
  ASSERT_TRUE(child) << child.error().text;
  auto status = (*child)->wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "exit status 1");
  auto shown = platform::readFile(record);
  ASSERT_TRUE(shown) << "no message box; standard error: " << errors;
  const std::string prefix = "Halvix 桌面客户端\n重启失败（";
  const std::string suffix = "），请手动启动 " + missing + "\n";
  EXPECT_TRUE(shown->starts_with(prefix) && shown->ends_with(suffix)) << *shown;
  EXPECT_GT(shown->size(), prefix.size() + suffix.size()) << "the error itself is named";
}

}  // namespace
}  // namespace hxd::update
