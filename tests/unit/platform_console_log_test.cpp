#include <gtest/gtest.h>

#include <regex>

#include "platform/console_log.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace hxd::platform {
namespace {

std::string contentOf(const std::string& path) { return readFile(path).value_or("<missing>"); }

ConsoleLog::Options fixedStamp(std::uint64_t limit) {
  return {.limit = limit, .stamp = [] { return std::string("T "); }};
}

TEST(ConsoleLog, EachLineIsStampedOnceAcrossWrites) {
  test::TempDir dir;
  ConsoleLog log(dir / "client.log", fixedStamp(1 << 20));
  log.write("Halvix 桌面客户端已启动\n  版本:     0.0.61\n");
  log.write("收到退出信号");
  log.write("，关闭 Chrome…\n");
  log.write("\n");
  EXPECT_EQ(contentOf(dir / "client.log"),
            "T Halvix 桌面客户端已启动\nT   版本:     0.0.61\nT 收到退出信号，关闭 Chrome…\nT \n");
}

TEST(ConsoleLog, StampIsLocalTimeWithMilliseconds) {
  EXPECT_TRUE(std::regex_match(logStamp(std::chrono::system_clock::now()),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )")));
}

// The bound holds over a long run: the file is renamed aside once full, the copy from
// before that is dropped, and a later run continues the file it finds.
TEST(ConsoleLog, AFullFileMovesAsideReplacingTheOlderOne) {
  test::TempDir dir;
  const std::string path = dir / "client.log";
  ASSERT_TRUE(replaceFile(path + ".1", "oldest\n"));
  // Entries of 33 bytes: two do not fit in 64.
  const std::string one(30, '1'), two(30, '2'), four(30, '4');
  {
    ConsoleLog log(path, fixedStamp(64));
    log.write(one + "\n");
    log.write(two + "\n");
    EXPECT_EQ(contentOf(path + ".1"), "T " + one + "\n");
    EXPECT_EQ(contentOf(path), "T " + two + "\n");
  }
  ConsoleLog nextRun(path, fixedStamp(64));
  nextRun.write("3\n");  // fits beside what is there
  EXPECT_EQ(contentOf(path), "T " + two + "\nT 3\n");
  nextRun.write(four + "\n");
  EXPECT_EQ(contentOf(path + ".1"), "T " + two + "\nT 3\n");
  EXPECT_EQ(contentOf(path), "T " + four + "\n");
}

TEST(ConsoleLog, AnOverlongLineIsCutOnACharacterBoundary) {
  test::TempDir dir;
  const std::string path = dir / "client.log";
  const std::string mark = "…（过长，已截断）\n";
  const std::uint64_t limit = 2 + 4 + mark.size();  // stamp, then room for four bytes
  ConsoleLog log(path, fixedStamp(limit));
  log.write("abc中文\n");  // "中" takes bytes 4 to 6: only "abc" fits
  EXPECT_EQ(contentOf(path), "T abc" + mark);
  // A line that arrives in pieces is cut once, and the rest of it dropped up to its end.
  log.write("wxyz");
  log.write("-more");
  log.write("-and more\nok\n");
  EXPECT_EQ(contentOf(path + ".1"), "T wxyz" + mark);
  EXPECT_EQ(contentOf(path), "T ok\n");
}

}  // namespace
}  // namespace hxd::platform
