// The browser never outlives its client: real client binary, real Chromium.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "harness/browser_processes.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using test::Client;
using test::TempDir;
using test::TestDesktop;

std::string listed(const std::vector<int>& pids) {
  std::string out;
  for (int pid : pids) out += std::to_string(pid) + " ";
  return out;
}

TEST(BrowserLifetime, AClientKilledOutrightTakesItsWholeBrowserAlong) {
  TestDesktop desktop;
  TempDir dir;
  const std::string profile = dir / "profile";
  Client client(desktop.origin + "/", profile);
  client.appWindow();
  const int browser = test::browserMainProcess(profile);
  ASSERT_GT(browser, 0);
  // The client started it in a group of its own, where its helpers run too.
  ASSERT_GT(test::processGroup(browser).size(), 1u) << listed(test::processGroup(browser));

  const auto killed = clock::now();
  client.proc().signal(SIGKILL);
  ASSERT_TRUE(client.proc().waitFor(5s));
  const bool gone = test::waitUntil(
      [&] { return test::processGroup(browser).empty() && test::browserProcesses(profile).empty(); },
      std::chrono::duration_cast<std::chrono::milliseconds>(killed + 2s - clock::now()), 20ms);
  EXPECT_TRUE(gone) << "left after 2 s: " << listed(test::processGroup(browser))
                    << listed(test::browserProcesses(profile));
  if (!gone) test::killBrowser(profile);
}

}  // namespace
}  // namespace hxd
