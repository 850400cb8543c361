// What the launcher's activate callback asks of the browser for a later start.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "launcher/bring_to_front.hpp"
#include "support/scripted_cdp.hpp"

namespace hxd::launcher {
namespace {
namespace bj = boost::json;
using test::ScriptedCdp;

TEST(BringToFront, ActivatesTheMainTargetThenBringsItsPageForward) {
  auto cdp = std::make_shared<ScriptedCdp>();
  ConnectionHolder holder;
  supervise::mainWindow window;

  // Before the connection, then before the watcher has found the main window.
  for (int step = 0; step < 2; ++step) {
    auto early = bringToFront(holder, window);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text, "主窗口尚未就绪");
    holder.publish(cdp);
  }
  EXPECT_TRUE(cdp->calls().empty());

  window.set("S1", "T1");
  ASSERT_TRUE(bringToFront(holder, window));
  EXPECT_EQ(cdp->trace(), (std::vector<std::string>{"browser:Target.activateTarget", "S1:Page.bringToFront"}));
  EXPECT_EQ(cdp->calls()[0].params, bj::parse(R"({"targetId":"T1"})"));

  // A refusal stops there and is passed on.
  auto refusing = std::make_shared<ScriptedCdp>();
  refusing->refuse("Target.activateTarget", "No target with given id found");
  holder.publish(refusing);
  auto refused = bringToFront(holder, window);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("No target with given id found"), std::string::npos) << refused.error().text;
  EXPECT_EQ(refusing->trace(), std::vector<std::string>{"browser:Target.activateTarget"});
}

}  // namespace
}  // namespace hxd::launcher
