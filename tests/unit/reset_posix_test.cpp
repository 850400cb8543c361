/*
 * Runs the reset command against a temporary home directory and checks its output, its exit status
 * and what is left on disk. Most tests go through the fixture, which feeds arguments and typed
 * input to runReset and lets a fake process list record which clients would be ended. Others call
 * the steps below it directly: reading the client record, finding the lock's holder, scanning
 * processes and matching command lines. The fixture's directory and fake live for a whole test, so
 * loops rebuild the profile and empty the records between cases. The last test uses real
 * processes, with the scan by name turned off.
 */
#include "reset/reset.hpp"

// The cases use POSIX paths, so these run where those hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "reset/client_lock.hpp"
#include "reset/instances.hpp"
#include "support/read_all.hpp"
#include "support/temp_dir.hpp"

namespace hxd::reset {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

const std::string cleared = "✓ 已清空 %s（登录态、站点数据、服务器配置），下次启动即全新状态。\n";

// Fills in the first "%s" of a copy, so the shared patterns stay intact. The pattern must contain
// one: without it `find` returns npos and `replace` throws.
std::string with(std::string pattern, const std::string& dir) { return pattern.replace(pattern.find("%s"), 2, dir); }

// Replaces any earlier content and is closed by the end of the statement. The parent directory
// must already exist.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

using test::readAll;

// Names of the direct children only. A set is used because directory iteration has no fixed order.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Plays the process list: `clients` are live client processes; ending one removes it
// unless it is stubborn. Nothing real is looked up or ended.
class FakeTools : public ProcessTools {
 public:
  FakeTools() {
    // A client that refuses to go costs the full wait, so both times are kept short here.
    stopWait = 300ms;
    stopPoll = 10ms;
  }

  // Also the answer to whether a process is alive: processName knows only the ids in this set.
  std::set<int> clients;
  std::set<int> stubborn;
  std::set<int> otherUser;
  std::optional<std::vector<platform::ProcessEntry>> listing;  // nullopt: no list to read
  std::map<int, std::string> commandLines;                     // what the system answers
  // Each request to end a process, in order and with repeats, whether or not the process goes
  // away.
  std::vector<int> signalled;
  std::vector<int> commandLinesAsked;
  // Called after the request is recorded but before the client disappears, so a test can look at
  // the disk at the moment of the stop.
  std::function<void(int)> onSignal;
  int self = 777;

  util::Status endProcessTree(int pid) override {
    signalled.push_back(pid);
    if (onSignal) onSignal(pid);
    if (!stubborn.contains(pid)) clients.erase(pid);
    // Success is reported even for a stubborn client; that it is still there shows only through
    // processName.
    return {};
  }
  std::optional<std::string> processName(int pid) override {
    if (!clients.contains(pid)) return std::nullopt;
    return "Halvix-Desktop.exe";
  }
  bool runsAsThisUser(int pid) override { return !otherUser.contains(pid); }
  util::Result<std::vector<platform::ProcessEntry>> listProcesses() override {
    // This is the default state of the fake, so most tests also show that a reset succeeds when
    // the process list cannot be read.
    if (!listing) return util::fail("opendir /proc: No such file or directory");
    return *listing;
  }
  util::Result<std::string> commandLineOf(int pid) override {
    // Noted before the lookup, so that a question without an answer is counted as well.
    commandLinesAsked.push_back(pid);
    auto it = commandLines.find(pid);
    if (it == commandLines.end()) return util::fail("open /proc/" + std::to_string(pid) + "/cmdline: gone");
    return it->second;
  }
  int currentPid() override { return self; }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class ResetTest : public testing::Test {
 protected:
  // Must stay the first member: `homeDir` and `profile` are initialised from it, in order of
  // declaration.
  TempDir home;
  util::Result<std::string> homeDir = home.str();  // what the command is told
  const fs::path profile = home.path() / ".halvix-desktop";
  FakeTools tools;

  // Can be called again on a directory that was just cleared, which the loops rely on.
  void makeProfile(const fs::path& dir) {
    fs::create_directories(dir / "Default" / "Cache");
    writeFile(dir / "Default" / "Cookies", "cookies");
    writeFile(dir / "config.json", R"({"url":"http://a"})");
  }

  // `input` is all that standard input will ever hold; the default is an immediate end of input.
  // `args` starts after the program and subcommand names.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    Outcome o{};
    Console console{in, [&](std::string_view s) { o.out += s; }, [&](std::string_view s) { o.err += s; }};
    o.status = runReset(args, homeDir, console, tools);
    return o;
  }

  void expectClearedAndPrivate(const fs::path& dir) {
    // Looks at the entry itself, so a link to an empty directory would not pass. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
};

TEST_F(ResetTest, TheAnswerDecidesWhetherTheDefaultProfileIsCleared) {
  struct Case {
    std::string input;
    bool clears;
  };
  // Only the first word of the first line counts, in either case, and it must be exactly y or yes.
  // So "YES please" clears, while "yess" and "no y" do not; in "\ny\n" the first line is already
  // an empty answer. A missing line end, as in "\ty", does no harm.
  const std::vector<Case> cases{
      {"Y\n", true}, {"yes\n", true}, {" y \n", true},   {"YES please\n", true}, {"\ty", true},    {"n\n", false},
      {"\n", false}, {"", false},     {"yess\n", false}, {"no y\n", false},      {"\ny\n", false},
  };
  const std::string dialogue = "将清空 " + profile.string() +
                               " 中的全部数据：\n"
                               "  · 浏览器登录态与站点数据（Cookie、localStorage、缓存）\n"
                               "  · 服务器配置与最近使用（config.json）\n"
                               "此操作不可恢复。继续? [y/N] ";
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    // Rebuilt for each case, because a case that clears leaves the directory empty.
    makeProfile(profile);
    auto o = run({}, c.input);
    // Declining is not a failure: both answers end with status 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    if (c.clears) {
      EXPECT_EQ(o.out, dialogue + with(cleared, profile.string()));
      expectClearedAndPrivate(profile);
    } else {
      EXPECT_EQ(o.out, dialogue + "已取消。\n");
      EXPECT_EQ(entries(profile), (std::set<std::string>{"Default", "config.json"}));
      EXPECT_EQ(readAll(profile / "Default" / "Cookies"), "cookies");
    }
  }
}

TEST_F(ResetTest, EveryFlagFormNamesTheDirectoryAndYesSkipsTheDialogue) {
  const fs::path dir = home.path() / "other profile";
  const std::string d = dir.string();
  // In the last form parsing ends at "ignored", the first argument that is not a flag, so the
  // "-profile /" after it is never taken. The trailing slash of the directory before it is dropped
  // in the message.
  const std::vector<std::vector<std::string>> forms{
      {"-profile", d, "-y"},
      {"--profile=" + d, "--y"},
      {"-profile=" + d, "-y=true"},
      {"-y", "--profile", d},
      {"-y", "-profile", d + "/", "ignored", "-profile", "/"},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    makeProfile(dir);
    makeProfile(profile);
    // The waiting "n" would cancel the reset if the dialogue were still held.
    auto o = run(args, "n\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, with(cleared, d));
    expectClearedAndPrivate(dir);
    // Naming a directory replaces the default; it does not add to it.
    EXPECT_TRUE(fs::exists(profile / "config.json"));
  }
}

// A relative directory is shown and matched as the one absolute path it names.
TEST_F(ResetTest, ARelativeProfileIsShownAbsoluteAndNormalised) {
  // The working directory belongs to the whole test process, so it is put back at the end. The
  // checks in between do not leave this function early, not even the ASSERT inside the helper.
  const auto before = fs::current_path();
  fs::current_path(home.path());
  const std::string shown = (home.path() / "p").string();
  for (const std::string given : {"./p", "p/", ".//p", "./p/./"}) {
    SCOPED_TRACE(given);
    makeProfile(home.path() / "p");
    auto o = run({"-y", "-profile", given});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, with(cleared, shown));
    expectClearedAndPrivate(home.path() / "p");
  }
  fs::current_path(before);
}

TEST_F(ResetTest, RefusesRootHomeAndForeignDirectoriesEvenWithYes) {
  // One of the cases names the real root. Without any of these marks there, the test for foreign
  // directories would still refuse it if the test for the root itself ever broke.
  for (const auto& e : fs::directory_iterator("/")) {
    for (const char* mark : {"Default", "Local State", "config.json", "client.pid"}) {
      ASSERT_NE(e.path().filename(), mark) << "this machine's root looks like a profile; not safe to test";
    }
  }
  writeFile(home.path() / "config.json", "{}");  // a home that happens to look like a profile
  fs::create_directories(home.path() / "sub");
  // This entry is a link as well, yet its case expects the plain refusal and not the message about
  // links: being the home directory is decided first.
  fs::create_symlink(home.path(), home.path() / "sub" / "home-link");
  const fs::path foreign = home.path() / "photos";
  fs::create_directories(foreign / "2020");
  writeFile(foreign / "a.jpg", "jpeg");

  const std::string refused = "halvix-desktop reset: 拒绝清空 %s\n";
  struct Case {
    std::string profile;
    std::string err;
  };
  const std::string h = home.str();
  // Repeated and trailing slashes vanish from the shown path, so "//" becomes "/". A ".." is shown
  // as given, but the directory it leads to is still recognised as the root or the home.
  const std::vector<Case> cases{
      {"/", with(refused, "/")},
      {"//", with(refused, "/")},
      {"/tmp/..", with(refused, "/tmp/..")},
      {h, with(refused, h)},
      {h + "/", with(refused, h)},
      {h + "/sub/..", with(refused, h + "/sub/..")},
      {h + "/sub/home-link", with(refused, h + "/sub/home-link")},
      {foreign.string(),
       with("halvix-desktop reset: %s 不是桌面客户端的数据目录（无 Default/Local State/config.json 特征），拒绝清空\n",
            foreign.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto o = run({"-y", "-profile", c.profile});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(entries(home.path()), (std::set<std::string>{"config.json", "sub", "photos"}));
  EXPECT_EQ(readAll(foreign / "a.jpg"), "jpeg");
  EXPECT_TRUE(tools.signalled.empty());
}

TEST_F(ResetTest, AMissingDirectoryOrAFileIsNothingToClear) {
  writeFile(home.path() / "plain", "keep");
  // A plain file in the directory's place counts as no directory, and so does a path whose parent
  // is missing. All end with status 0.
  for (const std::string name : {"missing", "plain", "missing/deeper"}) {
    const std::string dir = home / name;
    SCOPED_TRACE(dir);
    auto o = run({"-profile", dir, "-y"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "目录 " + dir + " 不存在，没有需要清空的数据。\n");
    EXPECT_EQ(o.err, "");
  }
  // An exact match also shows that the missing directories were not created along the way.
  EXPECT_EQ(entries(home.path()), (std::set<std::string>{"plain"}));
  EXPECT_EQ(readAll(home.path() / "plain"), "keep");
}

// A directory that is there but cannot be listed may hold anything: it is an error, not
// "nothing to clear". (A failure that holds even for root: a name too long.)
TEST_F(ResetTest, ADirectoryThatCannotBeListedIsAnErrorNotMissing) {
  // 300 bytes exceed the 255 that common Linux file systems allow for one name, so the system
  // refuses the path before asking whether it exists.
  const std::string tooLong = home / std::string(300, 'n');
  auto o = run({"-profile", tooLong, "-y"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "halvix-desktop reset: 读取 " + tooLong + " 失败: " + std::strerror(ENAMETOOLONG) + "\n");
  EXPECT_TRUE(tools.signalled.empty());
}

TEST_F(ResetTest, AnEmptyDirectoryOrOneWithAnyClientMarkIsCleared) {
  for (const std::string mark : {"", "Default", "Local State", "config.json", "client.pid"}) {
    SCOPED_TRACE(mark);
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::all);  // only a re-created directory ends up 0700
    // Even the marks that are normally directories are written as plain files here: the name alone
    // makes a directory count as the client's.
    if (!mark.empty()) writeFile(profile / mark, "x");
    writeFile(profile / "unrelated.txt", "x");
    // The case without a mark needs a truly empty directory. With this file left in it, the
    // directory would be foreign and refused.
    if (mark.empty()) fs::remove(profile / "unrelated.txt");
    auto o = run({"-y"});
    EXPECT_EQ(o.status, 0) << o.err;
    expectClearedAndPrivate(profile);
  }
}

TEST_F(ResetTest, LinksInsideTheProfileGoButWhatTheyPointAtStays) {
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside / "deep");
  writeFile(outside / "deep" / "precious", "keep");
  writeFile(home.path() / "precious-file", "keep");
  makeProfile(profile);
  // Links at the top, one level down, to a file and to nothing: each has to be removed as an
  // entry. Following one would delete files outside the profile or fail on the missing target.
  fs::create_directory_symlink(outside, profile / "dir-link");
  fs::create_directory_symlink(outside, profile / "Default" / "nested-link");
  fs::create_symlink(home.path() / "precious-file", profile / "file-link");
  fs::create_symlink(home.path() / "nowhere", profile / "dangling");

  auto o = run({"-y"});
  EXPECT_EQ(o.status, 0) << o.err;
  expectClearedAndPrivate(profile);
  EXPECT_EQ(readAll(outside / "deep" / "precious"), "keep");
  EXPECT_EQ(readAll(home.path() / "precious-file"), "keep");
}

// Deleting a link would delete the link alone and leave every file of the profile it
// leads to: the command refuses, says where the link leads, and touches nothing, with
// or without -y. Only the profile's own entry counts: links on the way to it do not.
TEST_F(ResetTest, AProfileThatIsALinkIsRefusedAndNothingIsTouched) {
  const fs::path real = home.path() / "real-profile";
  makeProfile(real);
  writeFile(real / "client.pid", "4242\n");
  // Keeps the client named in client.pid alive, so that a stop made before the refusal would show
  // up in `signalled`.
  tools.clients = {4242};
  fs::create_directories(home.path() / "empty");
  fs::create_directory_symlink(real, home.path() / "absolute-link");
  fs::create_directory_symlink("real-profile", home.path() / "relative-link");
  fs::create_directory_symlink("empty", home.path() / "empty-link");
  fs::create_directory_symlink("nowhere", home.path() / "dangling-link");
  // A link to itself can never be resolved, so the check has to read the link's own text instead
  // of following it.
  fs::create_symlink("loop-link", home.path() / "loop-link");
  fs::create_directory_symlink(real, profile);  // the default profile

  struct Case {
    std::vector<std::string> args;
    std::string link, target;
    // Would confirm the reset in the case without -y, which is how the test knows that the refusal
    // comes before the question.
    std::string input = "y\n";
  };
  const std::string h = home.str();
  // The expected target is the text stored in the link, so a relative one is shown relative. A
  // trailing slash would make the system follow the link, so "relative-link/" passes only if the
  // slash is dropped before the entry is examined.
  const Case cases[] = {
      {{"-y", "-profile", h + "/absolute-link"}, h + "/absolute-link", real.string()},
      {{"-profile", h + "/relative-link/"}, h + "/relative-link", "real-profile"},
      {{"-y"}, profile.string(), real.string()},
      {{"-y", "-profile", h + "/empty-link"}, h + "/empty-link", "empty"},
      {{"-y", "-profile", h + "/dangling-link"}, h + "/dangling-link", "nowhere"},
      {{"-y", "-profile", h + "/loop-link"}, h + "/loop-link", "loop-link"},
  };
  // Taken after all the links are made; an unchanged listing then proves that none was removed or
  // replaced.
  const std::set<std::string> before = entries(home.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto o = run(c.args, c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "") << "no dialogue, no success";
    EXPECT_EQ(o.err, "halvix-desktop reset: " + c.link + " 是指向 " + c.target +
                         " 的符号链接，拒绝清空；要清空，请用 -profile 指定它指向的目录\n");
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(entries(home.path()), before);
    EXPECT_EQ(entries(real), (std::set<std::string>{"Default", "config.json", "client.pid"}));
    EXPECT_EQ(readAll(real / "Default" / "Cookies"), "cookies");
    EXPECT_TRUE(entries(home.path() / "empty").empty());
    EXPECT_TRUE(tools.signalled.empty()) << "no client stopped";
  }

  // Reached through a linked directory, the profile itself is cleared.
  fs::create_directory_symlink(home.path(), home.path() / "via");
  auto o = run({"-y", "-profile", h + "/via/real-profile"});
  EXPECT_EQ(o.status, 0) << o.err;
  expectClearedAndPrivate(real);
  EXPECT_TRUE(fs::is_symlink(home.path() / "via"));
}

TEST_F(ResetTest, TheRunningClientIsStoppedBeforeTheDirectoryGoes) {
  makeProfile(profile);
  writeFile(profile / "client.pid", "4242\n");
  tools.clients = {4242, 5151};
  // Process 5151 appears only in this list, not in client.pid, so it can be found only by the scan
  // and its command line.
  tools.listing = {{{5151, "/opt/halvix-desktop", "/opt/halvix-desktop"}}};
  tools.commandLines[5151] = "/opt/halvix-desktop --profile=" + profile.string();
  std::vector<bool> profileThere;
  // Notes at each stop whether the profile's files are still there. Two times true means that
  // deletion began after both clients were told to end; a client still running could write into
  // the new directory.
  tools.onSignal = [&](int) { profileThere.push_back(fs::exists(profile / "config.json")); };

  auto o = run({"-y"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(tools.signalled, (std::vector<int>{4242, 5151}));
  EXPECT_EQ(profileThere, (std::vector<bool>{true, true}));
  expectClearedAndPrivate(profile);
}

TEST_F(ResetTest, ADeclinedOrRefusedResetStopsNothing) {
  makeProfile(profile);
  writeFile(profile / "client.pid", "4242");
  tools.clients = {4242};
  // A scan would ask for this client's command line, and since that names no profile it would
  // match the default one. The empty `commandLinesAsked` below therefore shows that no scan was
  // begun at all.
  tools.listing = {{{4242, "", "halvix-desktop"}}};
  tools.commandLines[4242] = "halvix-desktop";
  run({}, "n\n");
  run({"-y", "-profile", home.str()});
  EXPECT_TRUE(tools.signalled.empty());
  EXPECT_TRUE(tools.commandLinesAsked.empty());
}

TEST_F(ResetTest, OnlyADecimalClientPidOtherThanOurOwnIsStopped) {
  struct Case {
    std::string content;
    std::vector<int> signalled;
  };
  // The whole content must be one positive number, give or take surrounding whitespace and a plus
  // sign. Zero and negative ids matter most, because POSIX kill takes them to mean process groups.
  // A number too large for an id is dropped, not wrapped round.
  const std::vector<Case> cases{
      {"4242", {4242}},
      {" 4242\r\n", {4242}},
      {"+4242", {4242}},
      {"777", {}},
      {"0", {}},
      {"-4242", {}},
      {"42x", {}},
      {"abc", {}},
      {"", {}},
      {"4242 4243", {}},
      {"99999999999999999999", {}},
      {"4243", {}},  // a live process that is not a client
  };
  fs::create_directories(profile);
  for (const auto& c : cases) {
    SCOPED_TRACE("client.pid: \"" + c.content + "\"");
    writeFile(profile / "client.pid", c.content);
    // Our own id 777 is listed as a live client, so only the comparison with currentPid keeps it
    // from being ended. Both lists are reset because stops change them.
    tools.clients = {4242, 777};
    tools.signalled.clear();
    stopInstances(profile.string(), profile.string(), tools);
    EXPECT_EQ(tools.signalled, c.signalled);
  }
}

TEST(ClientRecord, OneLineOfJsonReadOnlyWhenWhole) {
  // Members are written in alphabetical order and the line ends with a newline. An empty devtools
  // address is left out entirely, as the second form shows by having one.
  EXPECT_EQ(encodeClientRecord({4242, "http://127.0.0.1:17700", "5ec7e7"}),
            "{\"pid\":4242,\"secret\":\"5ec7e7\",\"settings\":\"http://127.0.0.1:17700\"}\n");
  const std::string browser = "ws://127.0.0.1:6666/devtools/browser/0b5e7a1e";
  EXPECT_EQ(encodeClientRecord({4242, "http://127.0.0.1:17700", "5ec7e7", browser}),
            "{\"devtools\":\"" + browser +
                "\",\"pid\":4242,\"secret\":\"5ec7e7\",\"settings\":\"http://127.0.0.1:17700\"}\n");
  struct Case {
    std::string text;
    std::optional<int> pid;  // nullopt: no record
    std::string settings;
    std::string secret;
    std::string devtools;
  };
  // A record needs a positive whole number as pid and a string as settings, which may be empty.
  // Member names match in either case, unknown members are ignored, and a missing secret or
  // devtools reads as empty. Text cut off in the middle gives no record instead of a partial one.
  const Case cases[] = {
      {encodeClientRecord({4242, "http://127.0.0.1:17700", "5ec7e7"}), 4242, "http://127.0.0.1:17700", "5ec7e7"},
      {encodeClientRecord({4242, "http://127.0.0.1:17700", "5ec7e7", browser}), 4242, "http://127.0.0.1:17700",
       "5ec7e7", browser},
      // A client from before the secret: handing over to it is refused, not misread.
      {R"({"pid":4242,"settings":"http://127.0.0.1:17700"})", 4242, "http://127.0.0.1:17700", ""},
      {R"({"PID":7,"Settings":"","other":true})", 7, ""},
      {"", std::nullopt, ""},
      {R"({"pid":4242,"sett)", std::nullopt, ""},  // caught half written
      {R"({"pid":4242})", std::nullopt, ""},
      {R"({"pid":0,"settings":""})", std::nullopt, ""},
      {R"({"pid":-3,"settings":""})", std::nullopt, ""},
      {R"({"pid":"4242","settings":""})", std::nullopt, ""},
      {R"({"pid":4242,"settings":null})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto record = decodeClientRecord(c.text);
    EXPECT_EQ(record.has_value(), c.pid.has_value()) << c.text;
    if (record && c.pid) {
      EXPECT_EQ(record->pid, *c.pid) << c.text;
      EXPECT_EQ(record->settings, c.settings) << c.text;
      EXPECT_EQ(record->secret, c.secret) << c.text;
      EXPECT_EQ(record->devtools, c.devtools) << c.text;
    }
  }
}

TEST_F(ResetTest, TheHolderOfTheLockIsStoppedWhateverClientPidSays) {
  struct Case {
    std::string label;
    bool held;
    std::string lockText;
    std::string pidText;
    std::vector<int> signalled;
  };
  const std::string record = encodeClientRecord({4242, "http://127.0.0.1:17700"});
  // The id in client.pid is tried first and the lock's holder second, hence 5151 before 4242. A
  // client named by both is ended once. A holder that has not yet written its record cannot be
  // named, so nothing is stopped for it.
  const std::vector<Case> cases{
      {"client.pid overwritten", true, record, "not a pid", {4242}},
      {"both name it", true, record, "4242", {4242}},
      {"client.pid names another", true, record, "5151", {5151, 4242}},
      {"holder still starting", true, "", "not a pid", {}},
      // The file of a client that has ended: its id may be another program's by now.
      {"left behind", false, record, "not a pid", {}},
  };
  fs::create_directories(profile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(profile / "client.pid", c.pidText);
    // Lives for one turn of the loop, so the lock is released before the next case takes it or
    // expects it to be free.
    std::optional<platform::FileLock> lock;
    if (c.held) {
      // The test process itself holds the lock while the text names 4242. The expected stop of
      // 4242 shows that the id comes from the record and not from whoever owns the lock. The
      // double test below tells an error from a lock that someone else has.
      auto taken = platform::FileLock::tryTake(clientLockPath(profile.string()));
      ASSERT_TRUE(taken && *taken);
      lock.emplace(std::move(**taken));
      ASSERT_TRUE(lock->rewrite(c.lockText));
    } else {
      writeFile(clientLockPath(profile.string()), c.lockText);
    }
    tools.clients = {4242, 5151};
    tools.signalled.clear();
    stopInstances(profile.string(), profile.string(), tools);
    EXPECT_EQ(tools.signalled, c.signalled);
  }
}

TEST_F(ResetTest, AClientThatStaysListedIsEndedOnceMore) {
  tools.clients = {10, 20};
  tools.stubborn = {20};
  auto start = std::chrono::steady_clock::now();
  stopDesktopPID(10, tools);
  // Returning before the full wait shows that the client's absence is noticed by polling.
  EXPECT_LT(std::chrono::steady_clock::now() - start, tools.stopWait);
  EXPECT_EQ(tools.signalled, (std::vector<int>{10}));

  tools.signalled.clear();
  start = std::chrono::steady_clock::now();
  stopDesktopPID(20, tools);
  // Process 20 never leaves the list: the whole wait passes, and then a second and last request
  // follows.
  EXPECT_GE(std::chrono::steady_clock::now() - start, tools.stopWait);
  EXPECT_EQ(tools.signalled, (std::vector<int>{20, 20}));
}

TEST_F(ResetTest, TheScanStopsOnlyClientsWhoseCommandLineNamesTheDirectory) {
  const std::string p = profile.string();
  tools.listing.emplace();
  // The ids 0, -5 and 777, our own, are dropped before any command line is read, although their
  // program name fits.
  for (int pid : {11, 0, -5, 777, 12, 13, 14, 15, 16, 17, 18}) tools.listing->push_back({pid, "", "halvix-desktop"});
  tools.listing->push_back({19, "/usr/bin/chromium", "/usr/bin/chromium"});
  tools.clients = {11, 12, 13, 14, 15, 16, 17, 18, 19, 777};
  tools.otherUser = {16, 17};
  // Matching is by whole path, so "-other" in 12 does not count, while the trailing slash in 13
  // makes no difference. In 14 the last flag wins and points elsewhere. A client without the flag
  // uses its own user's default directory, so 15 is stopped and 16 is not, but 17 names our
  // directory outright and is stopped whoever owns it.
  tools.commandLines = {
      {11, "/usr/bin/halvix-desktop -profile " + p},
      {12, "halvix-desktop -profile " + p + "-other"},
      {13, "halvix-desktop --profile " + p + "/ -url http://x"},
      {14, "halvix-desktop -profile=" + p + " -profile=/elsewhere"},
      {15, "halvix-desktop"},                // the default directory, which is ours
      {16, "halvix-desktop"},                // another user's default directory
      {17, "halvix-desktop -profile " + p},  // another user's client naming ours
      // 18 has no command line to show (gone, or unreadable): nothing says it is ours
      {19, "/usr/bin/chromium -profile " + p},  // runs something else, whatever it names
  };
  stopByScan(p, p, tools);
  // Process 19 is missing because its program is ruled out first; 18 was asked about but had no
  // answer.
  EXPECT_EQ(tools.commandLinesAsked, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(tools.signalled, (std::vector<int>{11, 13, 15, 17}));

  // With no list to read, the scan does nothing and the caller goes on.
  tools.listing.reset();
  tools.commandLinesAsked.clear();
  tools.signalled.clear();
  stopByScan(p, p, tools);
  EXPECT_TRUE(tools.commandLinesAsked.empty());
  EXPECT_TRUE(tools.signalled.empty());
}

TEST(ResetScan, AClientIsKnownByTheFileItRunsOrItsProgramName) {
  struct Case {
    platform::ProcessEntry process;
    bool client;
  };
  // The last component of the executable's path decides, and argv0 is used only when no executable
  // is shown. The client's name must stand alone or carry a published suffix such as "-linux", so
  // "halvix-desktopper" is not a client, nor is chromium run from a directory named
  // halvix-desktop.
  const Case cases[] = {
      {{1, "/usr/bin/halvix-desktop", "halvix-desktop"}, true},
      // The published download, whose system process name is cut to "halvix-desktop-".
      {{1, "/home/u/Downloads/halvix-desktop-linux", "./halvix-desktop-linux"}, true},
      {{1, "", "/home/u/Downloads/halvix-desktop-linux"}, true},  // another user's: no executable shown
      {{1, "/usr/bin/halvix-desktop", "renamed-by-its-parent"}, true},
      {{1, "/opt/hd/halvix-desktop-windows.exe", ""}, true},
      {{1, "/usr/bin/chromium", "/usr/bin/chromium"}, false},
      {{1, "/usr/bin/bash", "bash"}, false},
      {{1, "/usr/bin/halvix-desktopper", "halvix-desktopper"}, false},
      {{1, "/home/u/halvix-desktop/chromium", "/home/u/halvix-desktop/chromium"}, false},
      {{1, "/usr/bin/hxd-test-desktop", "hxd-test-desktop"}, false},
      {{1, "", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runsClient(c.process), c.client) << c.process.executable << " | " << c.process.argv0;
  }
}

TEST_F(ResetTest, ProfileFlagsOnACommandLine) {
  const std::string p = profile.string();
  // Relative directories on a command line are resolved against the working directory of the
  // process doing the check, here the test itself.
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string commandLine;
    std::string dir;
    bool uses;
  };
  // The command line is one string split at spaces, so "/a/with space" is read as "/a/with" and
  // does not match. The last profile flag wins. One or two dashes make a flag, three do not, and a
  // flag with no value leaves the default directory in force.
  const std::vector<Case> cases{
      {"halvix-desktop -profile /a/b", "/a/b", true},
      {"halvix-desktop --profile /a/b", "/a/b", true},
      {"halvix-desktop -profile=/a/b", "/a/b", true},
      {"halvix-desktop --profile=/a/b -auto", "/a/b", true},
      {"halvix-desktop -profile /a/b//", "/a/b", true},
      {"halvix-desktop -profile /a/b", "/a/b/c", false},
      {"halvix-desktop -profile /a/bc", "/a/b", false},
      {"halvix-desktop -profile=/a/b --profile /c", "/c", true},
      {"halvix-desktop -profile=/a/b --profile /c", "/a/b", false},
      {"halvix-desktop -profile rel/x", cwd + "/rel/x", true},
      {"halvix-desktop -profile ./rel/x", cwd + "/rel/x", true},
      {"halvix-desktop -profile rel/./x/", cwd + "/rel/x", true},
      {"halvix-desktop -profile ./rel//x", cwd + "/rel/x", true},
      {"halvix-desktop -profile ./rel/x", cwd + "/rel/y", false},
      {"halvix-desktop -profile /a/with space", "/a/with space", false},
      {"halvix-desktop -profiles=/a/b", p, true},  // not a profile flag: the default applies
      {"halvix-desktop ---profile=/a/b", p, true},
      {"halvix-desktop -profile", p, true},
      {"halvix-desktop --profile=", p, true},
      {"halvix-desktop -url http://x", p, true},
      {"halvix-desktop -url http://x", "/a/b", false},
      {"", p, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine + " | " + c.dir);
    // The third argument is the directory assumed for a command line that names none.
    EXPECT_EQ(argsUsesProfile(c.commandLine, c.dir, p), c.uses);
  }
}

TEST_F(ResetTest, HelpAndBadFlagsClearNothing) {
  makeProfile(profile);
  // Help wins over -y: the usage goes to the error output, the status is 0 and nothing is cleared.
  auto help = run({"-h", "-y"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err,
            "Usage of halvix-desktop reset:\n"
            "  -profile string\n    \t要清空的用户数据目录（默认 ~/.halvix-desktop）\n"
            "  -y\n    \t跳过确认直接执行\n");
  auto bad = run({"-y", "-force"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "flag provided but not defined: -force\n" + help.err);
  // A value for -y that is not a boolean and a -profile without its directory are usage errors as
  // well, with status 2 instead of the 1 of a refused reset.
  EXPECT_EQ(run({"-y=maybe"}).status, 2);
  EXPECT_EQ(run({"-y", "-profile"}).status, 2);
  EXPECT_TRUE(fs::exists(profile / "config.json"));
}

TEST_F(ResetTest, WithoutAHomeDirectoryOnlyHelpIsGiven) {
  makeProfile(profile);
  homeDir = util::fail("$HOME is not defined");
  // Naming a directory does not help: with no home to compare it with, the refusal to clear the
  // home could not be applied.
  for (const auto& args : {std::vector<std::string>{"-y"}, {"-y", "-profile", profile.string()}}) {
    auto o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "halvix-desktop reset: $HOME is not defined\n");
  }
  EXPECT_EQ(run({"-h"}).status, 0);
  EXPECT_TRUE(fs::exists(profile / "config.json"));
  EXPECT_TRUE(tools.signalled.empty());
}

// Whether the process is alive and not merely waiting to be reaped.
bool running(int pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself contain spaces and parentheses,
  // so the last ")" is the one that ends it. In "12 (a) b) S 1" the state is the S two characters
  // after it. Empty text has no ")" and counts as not running.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The system's tools with the scan for clients by name finding none: the scan would end
// real clients without a profile flag that happen to run on the machine.
struct SystemToolsWithoutScan : ProcessTools {
  util::Result<std::vector<platform::ProcessEntry>> listProcesses() override {
    // An empty list, not an error: the scan runs and finds no one, while the other calls still
    // reach the system.
    return std::vector<platform::ProcessEntry>{};
  }
};

TEST_F(ResetTest, AClientPidNamingSomeOtherLiveProcessLeavesItAlone) {
  SystemToolsWithoutScan system;
  // Alive but not a client, so a reset that trusted the number in client.pid would end it.
  auto sleeper = platform::startProcess({"/bin/sleep", {"30"}, nullptr});
  ASSERT_TRUE(sleeper) << sleeper.error().text;
  auto gone = platform::startProcess({"/bin/true", {}, nullptr});
  ASSERT_TRUE(gone);
  // Waiting reaps the child, so its id names no process at all; otherwise it would linger as a
  // zombie.
  ASSERT_TRUE((*gone)->wait());
  // Someone else's live process, one that has ended, and the test's own process, which shows it
  // was spared by going on to the checks.
  for (int pid : {(*sleeper)->pid(), (*gone)->pid(), platform::currentPid()}) {
    SCOPED_TRACE(pid);
    makeProfile(profile);
    writeFile(profile / "client.pid", std::to_string(pid));
    std::istringstream in;
    std::string out;
    std::string err;
    int status = runReset({"-y"}, homeDir,
                          Console{in, [&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }},
                          system);
    EXPECT_EQ(status, 0) << err;
    expectClearedAndPrivate(profile);
  }
  // Checked before the clean-up below, which ends the process itself.
  EXPECT_TRUE(running((*sleeper)->pid()));
  (*sleeper)->kill();
  (void)(*sleeper)->wait();
}

}  // namespace
}  // namespace hxd::reset
