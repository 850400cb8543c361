// What pages print reaches the client inside the browser's messages, so nothing a page
// prints may end the client or its supervision.
#include <gtest/gtest.h>

#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"

namespace hxd {
namespace {
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::TestDesktop;

TEST(PageOutput, LoneSurrogatesLeaveTheClientRunningAndSupervising) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/") << client.proc().err();
  ASSERT_TRUE(test::waitUntilSupervised(app, desktop)) << client.proc().err();

  // Halves of pairs alone, at either end, before another character, as member names,
  // and in the title the browser reports in its own events.
  const std::string print =
      "(() => { const s = String.fromCharCode;"
      "console.log('x' + s(0xD800)); console.log(s(0xDC00) + 'y'); console.log(s(0xD800) + 'A');"
      "console.warn({[s(0xDBFF)]: s(0xDFFF)}); document.title = 'x' + s(0xD800); return true; })()";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(app.eval(print), true);

  // The browser sends its messages on the client's connection in order: once a request
  // made after the prints has been intercepted and rewritten, the client's reader has
  // been through every message about them.
  EXPECT_TRUE(test::waitUntilSupervised(app, desktop)) << client.proc().err();
  EXPECT_FALSE(client.proc().waitFor(0ms)) << client.proc().out() << client.proc().err();
  EXPECT_EQ(client.proc().out().find("CDP 连接断开"), std::string::npos) << client.proc().out();
  EXPECT_EQ(client.proc().err().find("无法解析"), std::string::npos) << client.proc().err();
}

}  // namespace
}  // namespace hxd
