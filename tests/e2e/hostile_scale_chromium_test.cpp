// The client binary with real Chromium, against a page that does everything at scale: it
// opens hundreds of windows, prints a hundred thousand console lines, sets thousands of
// cookies and logs one line of 10 MB. Throughout, the settings service answers at once,
// and afterwards the client still guards the main window, with its memory bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <fstream>
#include <iostream>
#include <thread>

#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/loopback_http_server.hpp"
#include "util/loopback_http.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::jsString;
using test::TestDesktop;

constexpr std::string_view hostilePage = R"HTML(<!doctype html><meta charset="utf-8"><script>
window.storm = () => { window.stormed = stormOnce(); return true; };
const stormOnce = async () => {
  await new Promise(r => setTimeout(r, 0));
  const opened = [];
  for (let i = 0; i < 300; i++) opened.push(window.open('about:blank', 'w' + i));
  for (let i = 0; i < 100000; i++) console.log('line ' + i);
  for (let i = 0; i < 5000; i++) document.cookie = 'c' + i + '=' + i + '; path=/';
  console.log('x'.repeat(10 * 1024 * 1024));
  await new Promise(r => setTimeout(r, 1000));
  for (const w of opened) if (w) w.close();
  return opened.filter(w => w).length;
};
</script><p>hostile</p>)HTML";

// The client's resident memory in MiB, from the kernel's own count.
double residentMiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return -1;
}

TEST(HostileScaleChromium, AStormOfWindowsOutputAndCookiesLeavesTheClientGuardingAndAnswering) {
  test::LoopbackHttpServer hostile(
      [](const test::HttpRequest&) { return test::textResponse(200, "text/html", std::string(hostilePage)); },
      "127.0.0.2");
  TestDesktop desktop;
  // As for a site the user let open pop-ups.
  Client client(test::ClientOptions{.url = desktop.origin + "/", .env = {"HXD_TEST_BROWSER_ARGS=--disable-popup-blocking"}});
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(test::waitUntilSupervised(app, desktop));
  ASSERT_TRUE(app.appendFrame(hostile.origin() + "/"));
  const double before = residentMiB(client.proc().pid());

  // The settings page, asked all along as the user's window would ask it.
  const int settingsPort = std::stoi(client.settingsAddress().substr(client.settingsAddress().rfind(':') + 1));
  std::atomic<bool> storming{true};
  std::vector<std::chrono::milliseconds> answers;
  std::jthread asker([&] {
    while (storming) {
      util::LoopbackRequest req{boost::beast::http::verb::get, "/api/version", 11};
      req.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(settingsPort));
      const auto sent = std::chrono::steady_clock::now();
      auto res = util::loopbackExchange(static_cast<unsigned short>(settingsPort), req, sent + 5s);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      answers.push_back(res ? took : std::chrono::milliseconds(99999));
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string frame = "document.querySelector('iframe').contentWindow.";
  const auto started = std::chrono::steady_clock::now();
  // Stops the asker however the test leaves.
  std::shared_ptr<void> stopAsking(nullptr, [&](void*) { storming = false; });
  ASSERT_EQ(app.eval(frame + "storm()"), true);
  const bool over = app.waitTrue("(async () => (await " + frame + "stormed) !== undefined)()", 180s);
  const auto stormTime = std::chrono::steady_clock::now() - started;
  storming = false;
  asker.join();
  ASSERT_TRUE(over) << "the storm did not end";
  EXPECT_EQ(app.eval(frame + "stormed"), 300) << "every window opened";

  ASSERT_FALSE(answers.empty());
  std::sort(answers.begin(), answers.end());
  const auto median = answers[answers.size() / 2];
  const auto slowest = answers.back();
  std::cout << "storm of " << std::chrono::duration_cast<std::chrono::milliseconds>(stormTime).count()
            << " ms; settings service during it: " << answers.size() << " answers, median " << median.count()
            << " ms, slowest " << slowest.count() << " ms; client resident " << before << " MiB before, "
            << residentMiB(client.proc().pid()) << " MiB after\n";
  EXPECT_LT(median, 100ms);
  EXPECT_LT(slowest, 1000ms) << "a shared machine may be slow once, never stuck";

  // The client still guards the main window, and kept its memory.
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().err();
  app.eval("location.href = " + jsString(hostile.origin() + "/elsewhere"));
  EXPECT_EQ(app.waitForHref(test::startsWith(desktop.origin + "/"), 30s).substr(0, desktop.origin.size()),
            desktop.origin);
  EXPECT_LT(residentMiB(client.proc().pid()), 150.0) << "measured 15 MiB before and 28 MiB after the storm on the development machine";
}

}  // namespace
}  // namespace hxd
