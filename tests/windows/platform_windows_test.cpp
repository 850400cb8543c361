// The Windows platform layer, run under Wine (and on Windows itself): command lines,
// child processes, wide paths and environment, console output, exit requests.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_paths.hpp"
#include "platform/console.hpp"
#include "platform/exec_output.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "support/proxy_environment.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/restart.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"
#include "util/text.hpp"

namespace hxd::platform {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string child = HXD_WIN_CHILD;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A fresh directory whose path holds Chinese characters and a blank, as a user
// directory may, removed with its content.
class WideTempDir {
 public:
  WideTempDir() {
    path_ = toPath(fromPath(fs::temp_directory_path())) /
            toPath("hxd 测试 " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()));
    fs::create_directories(path_);
  }
  ~WideTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return fromPath(path_ / toPath(name)); }
  std::string str() const { return fromPath(path_); }

 private:
  fs::path path_;
};

// Sets a variable through the wide API, so that any text survives.
class WideEnv {
 public:
  WideEnv(std::string name, std::optional<std::string> value) : name_(win::widen(name)), old_(getEnv(name)) {
    set(value);
  }
  ~WideEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    ::SetEnvironmentVariableW(name_.c_str(), v ? win::widen(*v).c_str() : nullptr);
  }
  std::wstring name_;
  std::optional<std::string> old_;
};

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"dir\\", "dir\\"},
      {"a dir\\", "\"a dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
      {"tab\there", "\"tab\there\""},
      {"--app=http://127.0.0.1:17700/?pick=1", "--app=http://127.0.0.1:17700/?pick=1"},
      {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::quoteArgument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(win::buildCommandLine("C:\\a b\\c.exe", {"x", "y z"}), "\"C:\\a b\\c.exe\" x \"y z\"");
}

TEST(WindowsCommandLine, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args{"args",
                                      "--user-data-dir=C:\\Users\\张 三\\.halvix-desktop",
                                      "",
                                      "trailing\\",
                                      "spaced trailing\\",
                                      "\"quoted\"",
                                      "a\\\\\"b",
                                      "--disable-features=site-per-process,IsolateOrigins",
                                      "tab\tand\nnewline"};
  std::string seen;
  std::mutex mu;
  auto started = startProcess({child, args, [&](std::string_view bytes) {
                                 std::lock_guard lock(mu);
                                 seen.append(bytes);
                               }});
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE((*started)->wait());
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen == expected;
  })) << seen;
}

TEST(WindowsProcess, WaitReportsTheExitStatusAndKillEndsOnlyARunningProcess) {
  auto ok = startProcess({child, {"exit", "0"}, nullptr});
  ASSERT_TRUE(ok);
  EXPECT_TRUE((*ok)->wait());
  EXPECT_GT((*ok)->pid(), 0);

  auto failed = startProcess({child, {"exit", "3"}, nullptr});
  ASSERT_TRUE(failed);
  auto status = (*failed)->wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "exit status 3");
  (*failed)->kill();  // already waited for: nothing happens

  auto sleeper = startProcess({child, {"sleep"}, nullptr});
  ASSERT_TRUE(sleeper);
  std::atomic<bool> ended = false;
  util::Status result;
  std::thread waiter([&] {
    result = (*sleeper)->wait();
    ended = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended);
  (*sleeper)->kill();
  waiter.join();
  EXPECT_FALSE(result);

  auto missing = startProcess({"C:\\no\\such\\browser.exe", {}, nullptr});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("fork/exec C:\\no\\such\\browser.exe: ")) << missing.error().text;
}

TEST(WindowsExecOutput, CollectsStandardOutputAndSaysWhyACommandFailed) {
  auto r = execOutput(child, {"args", "one", "two words"});
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.out, "one\ntwo words\n");

  auto failed = execOutput(child, {"exit", "5"});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().text, "exit status 5");

  const auto began = std::chrono::steady_clock::now();
  auto slow = execOutput(child, {"sleep"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(slow.status);
  EXPECT_EQ(slow.status.error().text, child + ": no answer within 300ms");

  auto missing = execOutput("hxd-no-such-tool", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text, "exec: \"hxd-no-such-tool\": executable file not found in %PATH%");
}

TEST(WindowsFiles, PathsWithChineseCharactersAndBlanksWork) {
  WideTempDir dir;
  const std::string nested = dir / "用户 目录\\.halvix-desktop";
  ASSERT_TRUE(createPrivateDirs(nested));
  EXPECT_TRUE(createPrivateDirs(nested + "\\"));  // existing directory, trailing separator
  EXPECT_TRUE(pathExists(nested));
  EXPECT_EQ(fromPath(toPath(nested)), nested);

  const std::string config = nested + "\\config.json";
  ASSERT_TRUE(replaceFile(config, "{\"url\":\"http://服务器\"}"));
  ASSERT_TRUE(replaceFile(config, "second"));
  auto read = readFile(config);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, "second");
  ASSERT_TRUE(replaceFile(nested + "\\新.json", "renamed"));
  ASSERT_TRUE(renameFile(nested + "\\新.json", config));  // over the existing file
  EXPECT_EQ(readFile(config).value_or(""), "renamed");
  EXPECT_EQ(std::distance(fs::directory_iterator(toPath(nested)), fs::directory_iterator()), 1)
      << "no temporary file is left beside the target";

  auto notRenamed = renameFile(nested + "\\缺少.json", config);
  ASSERT_FALSE(notRenamed);
  EXPECT_TRUE(notRenamed.error().text.starts_with("rename " + nested + "\\缺少.json " + config + ": "))
      << notRenamed.error().text;

  auto missing = readFile(nested + "\\缺少.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("open " + nested + "\\缺少.json: ")) << missing.error().text;

  ASSERT_TRUE(replaceFile(dir / "a file", "x"));
  auto underFile = createPrivateDirs(dir / "a file\\sub");
  EXPECT_FALSE(underFile);
}

TEST(WindowsFiles, FileWriterWritesSyncsAndClosesOnce) {
  WideTempDir dir;
  const std::string path = dir / "下载.exe.new";
  auto writer = FileWriter::createNew(path, 0755);
  ASSERT_TRUE(writer) << writer.error().text;
  ASSERT_TRUE(writer->write("MZ"));
  ASSERT_TRUE(writer->write(std::string(100000, 'x')));
  ASSERT_TRUE(writer->sync());
  ASSERT_TRUE(writer->close());
  EXPECT_FALSE(writer->close());
  EXPECT_EQ(readFile(path)->size(), 100002u);

  auto again = FileWriter::createNew(path, 0755);
  ASSERT_FALSE(again) << "an existing file is never shared";
  EXPECT_EQ(readFile(path)->size(), 100002u);

  auto inMissingDir = FileWriter::createNew(dir / "无\\x", 0755);
  ASSERT_FALSE(inMissingDir);
  EXPECT_TRUE(inMissingDir.error().text.starts_with("open ")) << inMissingDir.error().text;
}

TEST(WindowsSystem, EnvironmentHomeAndOwnExecutable) {
  {
    WideEnv set("HXD_TEST_VALUE", "值 with spaces");
    EXPECT_EQ(getEnv("HXD_TEST_VALUE"), "值 with spaces");
    WideEnv empty("HXD_TEST_EMPTY", "");
    EXPECT_EQ(getEnv("HXD_TEST_EMPTY"), "");
    WideEnv unset("HXD_TEST_UNSET", std::nullopt);
    EXPECT_EQ(getEnv("HXD_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(envOrEmpty("HXD_TEST_UNSET"), "");
  }
  {
    WideEnv profile("USERPROFILE", "C:\\Users\\张三");
    EXPECT_EQ(homeDir(), "C:\\Users\\张三");
  }
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().text;
  EXPECT_TRUE(exe->ends_with("hxd_unit_tests.exe")) << *exe;
  EXPECT_EQ(currentPid(), static_cast<int>(::GetCurrentProcessId()));
}

TEST(WindowsSystem, LookPathAppliesExecutableExtensionsInAbsoluteDirectoriesOnly) {
  WideTempDir dir;
  const std::string bin = dir / "浏览器 bin";
  ASSERT_TRUE(createPrivateDirs(bin));
  ASSERT_TRUE(replaceFile(bin + "\\chrome.exe", "MZ"));
  ASSERT_TRUE(replaceFile(bin + "\\helper.cmd", "@echo off"));
  ASSERT_TRUE(createPrivateDirs(bin + "\\chromium.exe"));  // a directory is not a program

  WideEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  const std::string searchPath = "relative\\dir;;\"" + bin + "\";C:\\nowhere";
  EXPECT_EQ(lookPath("chrome", searchPath), bin + "\\chrome.exe");
  EXPECT_EQ(lookPath("chrome.exe", searchPath), bin + "\\chrome.exe");
  EXPECT_EQ(lookPath("helper", searchPath), bin + "\\helper.cmd");
  EXPECT_EQ(lookPath("chromium", searchPath), std::nullopt);
  EXPECT_EQ(lookPath("msedge", searchPath), std::nullopt);

  // The current directory is never searched, not even through a relative entry.
  std::error_code ec;
  const auto previous = fs::current_path();
  fs::current_path(toPath(bin), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(lookPath("chrome", ".;C:\\nowhere"), std::nullopt);
  fs::current_path(previous, ec);
}

// A program's App Paths registration in one hive, as an installer writes it, removed
// again at the end.
class AppPathsEntry {
 public:
  AppPathsEntry(HKEY root, const std::string& program, DWORD type, const std::string& value)
      : root_(root), subkey_(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win::widen(program)) {
    HKEY key = nullptr;
    created_ =
        ::RegCreateKeyExW(root, subkey_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (!created_) return;
    const std::wstring data = win::widen(value);
    created_ = ::RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    ::RegCloseKey(key);
  }
  ~AppPathsEntry() { ::RegDeleteKeyW(root_, subkey_.c_str()); }
  AppPathsEntry(const AppPathsEntry&) = delete;
  AppPathsEntry& operator=(const AppPathsEntry&) = delete;
  explicit operator bool() const { return created_; }

 private:
  HKEY root_;
  std::wstring subkey_;
  bool created_ = false;
};

TEST(WindowsAppPaths, TheUsersThenTheMachinesWithEnvironmentReferencesExpanded) {
  const std::string program = "hxd-test-" + std::to_string(::GetCurrentProcessId()) + ".exe";
  EXPECT_EQ(registeredAppPaths(program), std::vector<std::string>{});

  WideEnv apps("HXD_TEST_APPS", "D:\\应用 程序");
  const AppPathsEntry machine(HKEY_LOCAL_MACHINE, program, REG_EXPAND_SZ, "%HXD_TEST_APPS%\\Chrome\\chrome.exe");
  ASSERT_TRUE(machine);
  EXPECT_EQ(registeredAppPaths(program), std::vector<std::string>{"D:\\应用 程序\\Chrome\\chrome.exe"});
  const AppPathsEntry user(HKEY_CURRENT_USER, program, REG_SZ, "\"C:\\Users\\张三\\chrome.exe\"");
  ASSERT_TRUE(user);
  EXPECT_EQ(registeredAppPaths(program),
            (std::vector<std::string>{"\"C:\\Users\\张三\\chrome.exe\"", "D:\\应用 程序\\Chrome\\chrome.exe"}));
}

TEST(WindowsConsole, RedirectedOutputGetsTheUtf8BytesUnchanged) {
  WideTempDir dir;
  const std::string path = dir / "out.txt";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE file = ::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE previousOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE previousErr = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  ::SetStdHandle(STD_ERROR_HANDLE, file);
  writeOut("Halvix 桌面客户端已启动\n");
  writeErr("✓ 已清空\n");
  ::SetStdHandle(STD_OUTPUT_HANDLE, previousOut);
  ::SetStdHandle(STD_ERROR_HANDLE, previousErr);
  ::CloseHandle(file);
  EXPECT_EQ(readFile(path), "Halvix 桌面客户端已启动\n✓ 已清空\n");
}

// Wine gives windows, and the console's own window, only to a process with a display;
// without one (DISPLAY unset) it has no window driver at all.
bool windowsCanBeCreated() {
  HWND w = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!w) return false;
  ::DestroyWindow(w);
  return true;
}
constexpr const char* noWindows =
    "no window can be created: Wine without a display has no window driver (the ctest entry gives it one "
    "with HXD_WINE_DISPLAY=xvfb)";

// A console of our own, standing in for the one a user starts the client from. A
// console program may already have one, and a process has at most one.
bool ownConsole() {
  ::FreeConsole();
  return ::AllocConsole();
}

TEST(WindowsConsole, ConsoleOutputShowsTheCharactersThemselves) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << noWindows;
  ASSERT_TRUE(ownConsole()) << "error " << ::GetLastError();
  HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE previousOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ::GetConsoleScreenBufferInfo(out, &before);
  writeOut("用户目录");
  ::SetStdHandle(STD_OUTPUT_HANDLE, previousOut);

  wchar_t shown[4] = {};
  DWORD count = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(out, shown, 4, before.dwCursorPosition, &count));
  EXPECT_EQ(std::wstring(shown, count), L"用户目录");
  ::CloseHandle(out);
  ::FreeConsole();
}

TEST(WindowsConsole, DialogTextsWithAZeroCharacterAreNotConverted) {
  EXPECT_EQ(win::widenTerminated("启动失败：x"), std::wstring(L"启动失败：x"));
  EXPECT_EQ(win::widenTerminated(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(win::narrow(win::widen("bad \xff byte")), "bad \xEF\xBF\xBD byte");
}

TEST(WindowsSignals, LogOffShutDownAndConsoleEventsBecomeExitRequests) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << noWindows;
  std::atomic<int> requests = 0;
  ASSERT_TRUE(watchExitSignals([&] { ++requests; }));

  // Log-off and shut-down reach a windowed program as a message to its top-level windows.
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = ::FindWindowW(L"HalvixDesktopSessionEnd", nullptr)) != nullptr; }));
  ASSERT_TRUE(::PostMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  ASSERT_TRUE(::PostMessageW(window, WM_ENDSESSION, FALSE, 0));  // the end was called off
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests, 0);
  ASSERT_TRUE(::PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
  EXPECT_TRUE(eventually([&] { return requests == 1; }));

  ASSERT_TRUE(ownConsole()) << "error " << ::GetLastError();
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(eventually([&] { return requests == 2; }));
  const bool breakRaised = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
  const DWORD breakError = ::GetLastError();
  ::FreeConsole();
  if (!breakRaised && breakError == ERROR_INVALID_HANDLE) {
    GTEST_SKIP() << "Wine 8 cannot raise Ctrl+Break (GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE); "
                    "the session messages and Ctrl+C were checked";
  }
  ASSERT_TRUE(breakRaised) << "error " << breakError;
  EXPECT_TRUE(eventually([&] { return requests == 3; }));
}

TEST(WindowsRestart, DetachedProcessGetsTheArgumentsAndRunsOnItsOwn) {
  WideTempDir dir;
  const std::string record = dir / "restarted.txt";
  ASSERT_TRUE(startDetached(child, {"record", record, "-url", "http://127.0.0.1:8081/a b"}));
  ASSERT_TRUE(eventually([&] { return pathExists(record); }));
  EXPECT_TRUE(eventually([&] { return readFile(record).value_or("") == "-url\nhttp://127.0.0.1:8081/a b\n"; }));

  auto missing = startDetached("C:\\no\\such\\client.exe", {});
  EXPECT_FALSE(missing);

  // The C runtime's own split of the command line, in the ANSI code page: the same
  // arguments, equal where they are ASCII (as the ctest entry's are).
  auto own = ownArguments();
  ASSERT_EQ(own.size(), static_cast<std::size_t>(__argc - 1));
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string runtime = __argv[i + 1];
    if (std::all_of(runtime.begin(), runtime.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(own[i], runtime);
    }
  }
}

TEST(WindowsInstances, TasklistRowsAreMatchedByProcessId) {
  const std::string output =
      "\r\n\"halvix-desktop-windows.exe\",\"4242\",\"Console\",\"1\",\"80,120 K\"\r\n"
      "\"chrome.exe\",\"42\",\"Console\",\"1\",\"1,024 K\"\r\n";
  EXPECT_EQ(win::tasklistImageName(output, 4242), "halvix-desktop-windows.exe");
  EXPECT_EQ(win::tasklistImageName(output, 42), "chrome.exe");
  EXPECT_EQ(win::tasklistImageName(output, 424), std::nullopt);
  EXPECT_EQ(win::tasklistImageName("INFO: No tasks are running which match the specified criteria.\r\n", 7),
            std::nullopt);
  EXPECT_EQ(win::tasklistImageName("信息: 没有运行的任务匹配指定标准。\r\n", 7), std::nullopt);
}

TEST(WindowsInstances, ProcessesAreListedEndedAsATreeAndComparedByUser) {
  EXPECT_TRUE(runsAsThisUser(currentPid()));
  EXPECT_FALSE(runsAsThisUser(0));
  EXPECT_FALSE(commandLineOf(currentPid()));
  if (!processName(currentPid())) {
    GTEST_SKIP() << "Wine 8's tasklist is a stub that prints nothing, and its taskkill refuses /T, so neither "
                    "the row lookup nor ending a process tree can be checked";
  }
  auto sleeper = startProcess({child, {"sleep"}, nullptr});
  ASSERT_TRUE(sleeper);
  const int pid = (*sleeper)->pid();
  EXPECT_NE(util::toLower(processName(pid).value_or("")).find("hxd_win_child"), std::string::npos);
  EXPECT_TRUE(runsAsThisUser(pid));
  ASSERT_TRUE(endProcessTree(pid));
  EXPECT_TRUE(eventually([&] { return !processName(pid); }));
  EXPECT_FALSE((*sleeper)->wait());
}

// WinHTTP has no proxy variables of its own: the client reads the usual ones, either
// case, and one set to nothing counts as unset.
TEST(WindowsProxies, EitherCaseAndEmptyCountsAsUnset) {
  const ProxyCase cases[] = {
      {"nothing set", {}, {}},
      {"upper case", {{"HTTP_PROXY", "p1"}, {"HTTPS_PROXY", "p2"}, {"NO_PROXY", "*"}},
       {.http = "p1", .https = "p2", .noProxy = "*"}},
      {"lower case first", {{"http_proxy", "lower"}, {"HTTP_PROXY", "upper"}}, {.http = "lower"}},
      {"empty passes on", {{"https_proxy", ""}, {"HTTPS_PROXY", "p2"}, {"no_proxy", ""}}, {.https = "p2"}},
      {"no all_proxy", {{"all_proxy", "pa"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proxiesIn(c.env), c.want);
  }
}

}  // namespace
}  // namespace hxd::platform
