/*
 * Checks how the desktop configuration is written to and read from config.json, and how serverConf
 * keeps its address and recent list in step with that file. A test gives serverConf a path, a
 * starting desktopConfig and a starting address, calls Connect, then compares the file's bytes, a
 * fresh loadDesktopConfig and the object's own getters. The failure tests assert that a refused
 * address or a failed save leaves both memory and disk as they were. Each test works in a TempDir
 * of its own, so a directory listing shows exactly what was written there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "settings/desktop_config.hpp"
#include "settings/server_conf.hpp"
#include "support/read_all.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace hxd::settings {
namespace {
using test::TempDir;
namespace fs = std::filesystem;

using test::readAll;

// Binary mode keeps the bytes as given on all platforms. The temporary stream closes at the end of
// the statement, so the text is flushed before the caller reads the file.
void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names of the directory's entries, to see that no temporary file is left behind.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(DesktopConfig, FileAfterOneConnect) {
  TempDir dir;
  const std::string path = dir / "config.json";
  serverConf conf(path, loadDesktopConfig(path), "http://127.0.0.1:8081");

  // The typed address has blanks and no scheme; what Connect returns, and what it saves, is the
  // normalized form.
  auto got = conf.Connect(" 127.0.0.1:8081 ");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "http://127.0.0.1:8081");
  // Comparing raw bytes pins the key order and the compact layout, which a comparison of parsed
  // values would miss.
  EXPECT_EQ(readAll(path), R"({"url":"http://127.0.0.1:8081","recent":["http://127.0.0.1:8081"]})");
#ifndef _WIN32
  // Masking with perms::all drops the set-id and sticky bits, so the check is for mode 0600:
  // nobody but the owner may read the addresses.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
  EXPECT_EQ(loadDesktopConfig(path), (desktopConfig{"http://127.0.0.1:8081", {"http://127.0.0.1:8081"}}));
}

TEST(DesktopConfig, EncodingLeavesOutEmptyFieldsAndEscapesMarkup) {
  TempDir dir;
  const std::string path = dir / "config.json";
  const std::vector<std::pair<desktopConfig, std::string>> cases = {
      {{}, "{}"},
      {{"http://h", {}}, R"({"url":"http://h"})"},
      {{"", {"http://h"}}, R"({"recent":["http://h"]})"},
      {{"http://h/?a=<b>&c=\"", {"http://h/</script>"}},
       R"({"url":"http://h/?a=\u003cb\u003e\u0026c=\"","recent":["http://h/\u003c/script\u003e"]})"},
  };
  // All cases share one path, so each save must replace the longer or shorter file before it, and
  // loading must undo the escapes.
  for (const auto& [cfg, bytes] : cases) {
    ASSERT_TRUE(saveDesktopConfig(path, cfg));
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_EQ(loadDesktopConfig(path), cfg) << bytes;
  }
}

TEST(DesktopConfig, ReadingMatchesKeysIgnoringCaseAndTakesEntriesAsTheyStand) {
  TempDir dir;
  const std::string path = dir / "config.json";
  // Blanks and the upper-case scheme survive because loading does not normalize. The key url2
  // shows that whole names are matched, not prefixes, and unknown keys are skipped whatever their
  // type.
  writeAll(path, R"({"URL":"a b","Recent":[" localhost ","HTTP://X"],"theme":{"dark":true},"url2":1})");
  EXPECT_EQ(loadDesktopConfig(path), (desktopConfig{"a b", {" localhost ", "HTTP://X"}}));

  // A null value counts as an absent field, not as a malformed file.
  writeAll(path, R"({"url":null,"recent":null})");
  EXPECT_EQ(loadDesktopConfig(path), desktopConfig{});
  EXPECT_EQ(loadDesktopConfig(dir / "missing.json"), desktopConfig{});
}

TEST(DesktopConfig, MalformedFileIsTreatedAsAbsentAndKept) {
  TempDir dir;
  const std::string path = dir / "config.json";
  // One bad part discards the whole file: a good url beside a broken recent list is not kept. Text
  // after the closing brace counts as malformed too.
  for (std::string bad : {
           R"({"url":"http://h")",
           R"({"url":"http://h","recent":5})",
           R"({"url":"http://h","recent":["http://a",3]})",
           R"({"url":"http://h","recent":["http://a",null]})",
           R"({"url":7})",
           R"(["http://h"])",
           R"({"url":"http://h"} {})",
           "",
       }) {
    writeAll(path, bad);
    EXPECT_EQ(loadDesktopConfig(path), desktopConfig{}) << bad;
    // Loading must not repair, rewrite or delete a file it cannot parse, so the user's text is
    // still there to mend.
    EXPECT_EQ(readAll(path), bad);
  }
}

TEST(ServerConf, RecentListNewestFirstWithoutRepeatsAtMostSix) {
  struct Case {
    std::vector<std::string> before;
    std::string typed;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {{}, "a.example", {"https://a.example"}},
      {{"https://a", "https://b", "https://c"}, "b", {"https://b", "https://a", "https://c"}},
      {{"https://a", "https://b", "https://c", "https://d", "https://e", "https://f"},
       "g",
       {"https://g", "https://a", "https://b", "https://c", "https://d", "https://e"}},
      {{"https://a", "https://b", "https://c", "https://d", "https://e", "https://f"},
       "f",
       {"https://f", "https://a", "https://b", "https://c", "https://d", "https://e"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "config.json";
    // The conditional keeps front() off an empty vector, which would be undefined behaviour. The
    // starting address differs from the stored url, so the Current() check below can pass only
    // through Connect.
    serverConf conf(path, {c.before.empty() ? "" : c.before.front(), c.before}, "http://127.0.0.1:8081");
    ASSERT_TRUE(conf.Connect(c.typed));
    EXPECT_EQ(conf.recentList(), c.after) << c.typed;
    EXPECT_EQ(conf.Current(), c.after.front());
    EXPECT_EQ(loadDesktopConfig(path), (desktopConfig{c.after.front(), c.after}));
  }
}

// The address is already current, yet its place in the recent list changes from second to first.
// Returning early on an equal address would leave no file here.
TEST(ServerConf, ConnectingToTheCurrentAddressStillSaves) {
  TempDir dir;
  const std::string path = dir / "config.json";
  serverConf conf(path, {"https://a", {"https://b", "https://a"}}, "https://a");
  ASSERT_TRUE(conf.Connect("https://a"));
  EXPECT_EQ(readAll(path), R"({"url":"https://a","recent":["https://a","https://b"]})");
}

TEST(ServerConf, InvalidAddressChangesNothing) {
  TempDir dir;
  const std::string path = dir / "config.json";
  serverConf conf(path, {"https://a", {"https://a"}}, "http://127.0.0.1:8081");
  auto got = conf.Connect("ftp://b");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "地址须为 http/https URL，例如 https://desk.example.com");
  EXPECT_EQ(conf.Current(), "http://127.0.0.1:8081");
  EXPECT_EQ(conf.recentList(), std::vector<std::string>{"https://a"});
  // The file did not exist before, so its absence shows that the address is refused before
  // anything is written.
  EXPECT_FALSE(fs::exists(path));
}

TEST(ServerConf, UnwritableDirectoryKeepsStateAndReportsCause) {
  TempDir dir;
  // A regular file in the directory's place makes the save fail for root as well, which removing
  // write permission would not.
  writeAll(dir / "profile", "a file where the profile directory should be");
  serverConf conf(dir / "profile/config.json", {"https://a", {"https://a"}}, "https://a");

  auto got = conf.Connect("https://b");
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().cause);
  EXPECT_EQ(got.error().text, "配置保存失败: " + got.error().cause->text);
  EXPECT_NE(got.error().cause->text.find("profile/config.json"), std::string::npos);
  EXPECT_EQ(conf.Current(), "https://a");
  EXPECT_EQ(conf.recentList(), std::vector<std::string>{"https://a"});
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"profile"});
}

#ifndef _WIN32
// Writes past RLIMIT_FSIZE fail the way a full disk does, and root is bound by it too.
class FileSizeLimit {
 public:
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write fails with
  // an error instead. Only the soft limit is lowered, so the destructor can raise it again without
  // privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit goes back before the handler, so no write can meet the low limit while the signal is
  // deadly again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the limit and the handler a second time, at the end of its own life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST(ServerConf, FullDiskNeverTruncatesOrLosesThePreviousFile) {
  TempDir dir;
  const std::string path = dir / "config.json";
  serverConf conf(path, {}, "http://127.0.0.1:8081");
  ASSERT_TRUE(conf.Connect("https://a"));
  const std::string before = readAll(path);

  // Declared outside the block so that the limit is lifted before the checks, whose output may
  // itself go to a file.
  util::Result<std::string> got;
  {
    // The first file is 42 bytes, so the limit is 58. The new one holds a 218-byte address twice,
    // so the write can start but not finish.
    FileSizeLimit limit(before.size() + 16);
    got = conf.Connect("https://b.example/" + std::string(200, 'x'));
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("配置保存失败: ")) << got.error().text;
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
  EXPECT_EQ(conf.Current(), "https://a");
  EXPECT_EQ(conf.recentList(), std::vector<std::string>{"https://a"});
}
#endif

TEST(ServerConf, ConcurrentConnectsLeaveFileMatchingFinalState) {
  TempDir dir;
  const std::string path = dir / "config.json";
  serverConf conf(path, {}, "http://127.0.0.1:8081");
  constexpr int writers = 4, rounds = 25;

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&conf, w] {
      for (int i = 0; i < rounds; ++i) {
        // Each writer runs through 25 consecutive numbers and so meets all nine hosts, enough to
        // fill the six places and to repeat addresses across threads.
        auto got = conf.Connect("https://h" + std::to_string((w * rounds + i) % 9) + ".example");
        ASSERT_TRUE(got) << got.error().text;
      }
    });
  }
  // Readers run alongside and must only ever see addresses that some Connect adopted.
  threads.emplace_back([&conf] {
    for (int i = 0; i < writers * rounds; ++i) {
      std::string origin = conf.Origin();
      EXPECT_TRUE(origin == "http://127.0.0.1:8081" || origin.starts_with("https://h")) << origin;
      (void)conf.CoversHost("example");
      (void)conf.recentList();
    }
  });
  for (auto& t : threads) t.join();

  // This holds only if changing the state and saving it happen in the same order for all threads;
  // otherwise an older save could land last.
  desktopConfig saved = loadDesktopConfig(path);
  EXPECT_EQ(saved.URL, conf.Current());
  EXPECT_EQ(saved.Recent, conf.recentList());
  ASSERT_EQ(saved.Recent.size(), 6u);
  EXPECT_EQ(saved.Recent.front(), saved.URL);
  EXPECT_EQ(std::set<std::string>(saved.Recent.begin(), saved.Recent.end()).size(), 6u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace hxd::settings
