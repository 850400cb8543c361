// The profile lock as both systems implement it: exclusive across handles and processes,
// readable while held, and gone with the process that held it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/restart.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd::platform {
namespace {
using namespace std::chrono_literals;

constexpr std::string_view holdFlag = "--hxd-hold-lock=";

bool takenBy(const util::Result<std::optional<FileLock>>& attempt) { return attempt && attempt->has_value(); }
bool refused(const util::Result<std::optional<FileLock>>& attempt) { return attempt && !attempt->has_value(); }

TEST(FileLock, OneHolderAtATimeWhateverElseOpensTheFile) {
  test::TempDir dir;
  const std::string path = dir / "client.lock";
  ASSERT_EQ(fileLockHeld(path), false);
  EXPECT_FALSE(std::filesystem::exists(path)) << "looking creates nothing";

  auto first = FileLock::tryTake(path);
  ASSERT_TRUE(takenBy(first));
  EXPECT_TRUE(refused(FileLock::tryTake(path))) << "a second handle, even in the same process";
  EXPECT_EQ(fileLockHeld(path), true);

  // Readable while held; rewritten in place, a shorter text leaves nothing of the longer.
  ASSERT_TRUE((*first)->rewrite(R"({"pid":12345,"settings":"http://127.0.0.1:17700"})"));
  ASSERT_TRUE((*first)->rewrite(R"({"pid":7})"));
  EXPECT_EQ(readFile(path), R"({"pid":7})");
  // Reading opened and closed the file once more; the lock is still there.
  EXPECT_TRUE(refused(FileLock::tryTake(path)));

  FileLock moved = std::move(**first);
  first->reset();
  EXPECT_EQ(fileLockHeld(path), true) << "the moved-from lock released nothing";
  { FileLock gone = std::move(moved); }
  EXPECT_EQ(fileLockHeld(path), false);
  EXPECT_TRUE(takenBy(FileLock::tryTake(path)));
}

TEST(FileLock, AFileThatCannotBeOpenedIsAnError) {
  test::TempDir dir;
  const std::string path = dir / "missing/client.lock";
  auto attempt = FileLock::tryTake(path);
  ASSERT_FALSE(attempt);
  EXPECT_TRUE(attempt.error().text.starts_with("open " + path + ": ")) << attempt.error().text;
  EXPECT_EQ(fileLockHeld(path), false);
}

// A link planted at the lock's path would have the client lock and rewrite whatever it
// leads to: the lock refuses it, naming the path, and leaves the target as it was.
TEST(FileLock, ASymbolicLinkAtThePathIsRefusedNotFollowed) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path precious = dir.path() / "precious";
  std::ofstream(precious) << "keep";
  fs::create_directories(dir.path() / "folder");
  struct Case {
    std::string name, target;
    bool directory = false;
  };
  const Case cases[] = {
      {"to a file", precious.string()},
      {"to a missing file", (dir.path() / "missing").string()},
      {"to a directory", (dir.path() / "folder").string(), true},
      {"to itself", (dir.path() / "lock-to itself").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("lock-" + c.name);
    std::error_code made;
    if (c.directory) {
      fs::create_directory_symlink(toPath(c.target), toPath(path), made);
    } else {
      fs::create_symlink(toPath(c.target), toPath(path), made);
    }
    // Wine 8 reports success for a link it never makes, and Windows lets only some users
    // make one.
    if (made || !fs::is_symlink(fs::symlink_status(toPath(path)))) {
      GTEST_SKIP() << "this system makes no symbolic link here: " << made.message();
    }
    const std::string refusal = "open " + path + ": 是符号链接，拒绝跟随";
    auto attempt = FileLock::tryTake(path);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().text, refusal);
    auto held = fileLockHeld(path);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().text, refusal);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(toPath(path))));
  }
  EXPECT_EQ(readFile(precious.string()), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "missing")) << "nothing created where a link led";
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

// Not a test of its own: the process that holds the lock in the next test, started as
// this test binary running only this case.
TEST(FileLockChild, DISABLED_HoldsTheLockUntilEnded) {
  std::string path;
  for (const auto& arg : ownArguments()) {
    if (arg.starts_with(holdFlag)) path = arg.substr(holdFlag.size());
  }
  if (path.empty()) GTEST_SKIP() << "run by FileLock.TheSystemReleasesItWhenTheHolderDies";
  auto lock = FileLock::tryTake(path);
  ASSERT_TRUE(takenBy(lock));
  ASSERT_TRUE((*lock)->rewrite(std::to_string(currentPid())));
  // Ended long before this unless the test that started it went wrong.
  std::this_thread::sleep_for(60s);
}

TEST(FileLock, TheSystemReleasesItWhenTheHolderDies) {
  test::TempDir dir;
  const std::string path = dir / "client.lock";
  auto self = executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto child = startProcess({*self,
                             {"--gtest_filter=FileLockChild.DISABLED_HoldsTheLockUntilEnded",
                              "--gtest_also_run_disabled_tests", std::string(holdFlag) + path},
                             nullptr});
  ASSERT_TRUE(child) << child.error().text;
  struct Ender {
    std::shared_ptr<Process> process;
    ~Ender() {
      process->kill();
      (void)process->wait();
    }
  } ender{*child};

  ASSERT_TRUE(test::waitUntil([&] { return readFile(path) == std::to_string((*child)->pid()); }, 30s, 20ms));
  EXPECT_EQ(fileLockHeld(path), true);
  EXPECT_TRUE(refused(FileLock::tryTake(path)));

  (*child)->kill();
  (void)(*child)->wait();
  // Windows frees the locks of an ended process shortly after, not necessarily at once.
  EXPECT_TRUE(test::waitUntil([&] { return takenBy(FileLock::tryTake(path)); }, 5s, 20ms));
}

}  // namespace
}  // namespace hxd::platform
