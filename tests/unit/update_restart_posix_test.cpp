// The restart into a new executable and the files an update leaves behind. POSIX only:
// the new executable is a shell script that records how it was started.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/restart.hpp"
#include "support/read_all.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "update/self_path.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

using test::readAll;

// Records its arguments, its session and its standard streams, and whether it holds
// the descriptor of a file named "canary".
constexpr const char* recorder = R"sh(#!/bin/sh
dir=$(dirname "$0")
sid=$(cut -d' ' -f6 /proc/$$/stat)
streams="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
canary=$(ls -l /proc/$$/fd | grep -c canary)
{
  for a in "$@"; do printf '[%s]\n' "$a"; done
  printf 'leader=%s\n' "$([ "$sid" = "$$" ] && echo yes || echo no)"
  printf 'streams=%s\n' "$streams"
  printf 'canary=%s\n' "$canary"
} > "$dir/record.tmp"
mv "$dir/record.tmp" "$dir/record"
)sh";

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forked without re-running the test, so that the child sees this temporary
    // directory; it only starts a process and ends.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::ofstream(executable) << recorder;
    fs::permissions(executable, fs::perms(0755));
    std::ofstream(dir / "canary") << "held open by the old process";
  }

  std::string awaitRecord() {
    test::waitUntil([&] { return fs::exists(dir / "record"); }, 10s, 10ms);
    return readAll(dir / "record");
  }

  test::TempDir dir;
  const std::string executable = dir / "halvix-desktop";
};

TEST_F(RestartTest, NewIndependentProcessWithTheSameArguments) {
  const std::vector<std::string> args = {"-url", "http://127.0.0.1:8081/a b", "", "--auto", "it's \"quoted\""};
  EXPECT_EXIT(
      {
        // Left open without close-on-exec, as libraries sometimes do.
        ::open((dir / "canary").c_str(), O_RDONLY);
        restartSelf(util::Result<std::string>(executable), args);
      },
      ExitedWithCode(0), "");
  EXPECT_EQ(awaitRecord(),
            "[-url]\n[http://127.0.0.1:8081/a b]\n[]\n[--auto]\n[it's \"quoted\"]\n"
            "leader=yes\nstreams=/dev/null /dev/null /dev/null\ncanary=0\n");
}

TEST_F(RestartTest, FailuresEndWithStatusOne) {
  const std::string missing = dir / "gone";
  EXPECT_EXIT(
      restartSelf(util::Result<std::string>(missing), {}), ExitedWithCode(1),
      HasSubstr("重启失败（fork/exec " + missing + ": No such file or directory），请手动启动 " + missing + "\n"));
  EXPECT_EXIT(restartSelf(util::Result<std::string>(util::fail("no path")), {}), ExitedWithCode(1),
              HasSubstr("重启失败: no path\n"));
  // This test binary lives in its build tree: a development build restarts nothing.
  EXPECT_EXIT(restartSelf(), ExitedWithCode(1), HasSubstr("重启失败: 这是构建目录 "));
}

TEST(OwnArguments, AreTheCommandLineAfterTheProgramName) {
  std::vector<std::string> want = ::testing::internal::GetArgvs();
  want.erase(want.begin());
  EXPECT_EQ(platform::ownArguments(), want);
}

TEST(SelfPath, BuildTreesAreDevelopmentBuilds) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "install/bin");
  fs::create_directories(dir.path() / "build/out/bin");
  std::ofstream(dir / "build/CMakeCache.txt") << "";

  EXPECT_EQ(installedExecutable(dir / "install/bin/halvix-desktop"), dir / "install/bin/halvix-desktop");
  for (const std::string& exe : {dir / "build/out/bin/halvix-desktop", dir / "build/halvix-desktop"}) {
    auto refused = installedExecutable(exe);
    ASSERT_FALSE(refused) << exe;
    EXPECT_EQ(refused.error().text,
              "这是构建目录 " + (dir / "build") + " 中的开发构建，不支持自动更新；请使用安装版本");
  }
  EXPECT_FALSE(selfPath()) << "this test binary runs from its build tree";
}

}  // namespace
}  // namespace hxd::update
