#include "supervise/page_scripts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "resources/embedded.hpp"
#include "support/scripted_cdp.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t countOf(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Each placeholder of `templ` became `literal` in `filled`: the literal occurs as often
// as the template names the placeholder, besides where the template itself has it.
void expectFilled(std::string_view filled, std::string_view templ, std::string_view placeholder,
                  std::string_view literal) {
  EXPECT_EQ(countOf(filled, literal), countOf(templ, literal) + countOf(templ, placeholder))
      << placeholder << " as " << literal;
}

// Where the guard of one of the scripts of the bundle first occurs, and all that follows.
std::string_view fromGuard(std::string_view text, std::string_view guard) {
  auto at = text.find(guard);
  return at == std::string_view::npos ? std::string_view{} : text.substr(at);
}

TEST(MarkSource, MarkerPartThenBridgeKeysAndTabs) {
  const std::string referrer = "https://ref.example/p?q=\"x\"";
  const std::string source = markSource(4242, 9333, referrer, "http://127.0.0.1:5555");
  expectFilled(source, resources::marker_js, "HXD_FILL_MARKER",
               R"({"client":"halvix-desktop","pid":4242,"debugPort":9333,"settingsUrl":"http://127.0.0.1:5555"})");
  expectFilled(source, resources::marker_js, "HXD_FILL_REFERRER", util::json::quote(referrer));
  EXPECT_EQ(countOf(source, "HXD_FILL_"), 0u);
  // Its own cookie shim, no service-worker guard, then the last three scripts of the
  // bundle, whole and in order.
  EXPECT_EQ(countOf(source, "__HXD_COOKIE_SHIM__"), countOf(scriptBundle(), "__HXD_COOKIE_SHIM__"));
  EXPECT_EQ(countOf(source, "__HXD_SWGUARD__"), 0u);
  EXPECT_LT(source.find("__HXD_COOKIE_SHIM__"), source.find("__HXD_GLOBAL_BRIDGE__"));
  EXPECT_EQ(fromGuard(source, "__HXD_GLOBAL_BRIDGE__"), fromGuard(scriptBundle(), "__HXD_GLOBAL_BRIDGE__"));
  EXPECT_FALSE(fromGuard(source, "__HXD_GLOBAL_BRIDGE__").empty());
}

TEST(MarkSource, WithoutSettingsAddressOrReferrer) {
  const std::string source = markSource(1, 2, "", "");
  expectFilled(source, resources::marker_js, "HXD_FILL_MARKER", R"({"client":"halvix-desktop","pid":1,"debugPort":2})");
  EXPECT_EQ(countOf(source, "settingsUrl"), 0u);
  // The empty referrer is an empty literal where any other would be, which the marker
  // reads as "not set".
  std::string withProbe = markSource(1, 2, "hxd-probe", "");
  for (auto at = withProbe.find(R"("hxd-probe")"); at != std::string::npos; at = withProbe.find(R"("hxd-probe")"))
    withProbe.replace(at, 11, R"("")");
  EXPECT_EQ(source, withProbe);
}

TEST(MarkSource, InsertedValuesStayInsideTheirLiterals) {
  // A placeholder name inside a value must not be filled in again.
  const std::string source = markSource(1, 2, "HXD_FILL_MARKER\n\"</script>", "http://x\"});alert(1);//");
  EXPECT_EQ(countOf(source, R"("HXD_FILL_MARKER\n\"\u003c/script\u003e")"),
            countOf(resources::marker_js, "HXD_FILL_REFERRER"));
  EXPECT_EQ(countOf(source, R"("settingsUrl":"http://x\"});alert(1);//"})"), 1u);
  EXPECT_EQ(countOf(source, "HXD_FILL_"), countOf(resources::marker_js, "HXD_FILL_REFERRER"));
}

TEST(ScriptBundle, FiveScriptsInOrderEachEndingItsStatement) {
  const std::string& bundle = scriptBundle();
  EXPECT_EQ(&bundle, &scriptBundle());  // built once
  const std::string_view guards[] = {"__HXD_COOKIE_SHIM__", "__HXD_SWGUARD__", "__HXD_GLOBAL_BRIDGE__",
                                     "__HXD_KEYFWD__", "__HXD_OPENTAB__"};
  std::size_t last = 0;
  for (auto guard : guards) {
    auto at = bundle.find(guard);
    ASSERT_NE(at, std::string::npos) << guard;
    EXPECT_GT(at, last) << guard;
    last = at;
  }
  // Joined with nothing between them, a script that did not end its statement would
  // have the next one's opening parenthesis call whatever it ended with.
  for (std::string_view script : {resources::cookie_shim_js, resources::sw_guard_js, resources::global_bridge_js,
                                  resources::key_forward_js, resources::open_tab_js}) {
    const auto end = script.find_last_not_of(" \t\r\n");
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(script[end], ';') << script.substr(0, 80);
  }
}

TEST(PatchExpression, CarriesTheBundleAsOneLiteral) {
  const std::string bundle = "var a = \"x\";\n";
  const std::string expression = patchExpression(bundle);
  expectFilled(expression, resources::patch_expression_js, "HXD_FILL_BUNDLE", util::json::quote(bundle));
  EXPECT_EQ(countOf(expression, "HXD_FILL_"), 0u);
}

// Runs patchLoopEvery on a thread and gives a future that is ready when it returns.
std::future<void> startPatchLoop(std::shared_ptr<test::ScriptedCdp> fake, Clock::duration period) {
  return std::async(std::launch::async, [fake, period] { patchLoopEvery(fake, "S1", "/*bundle*/", period); });
}

TEST(PatchLoop, EvaluatesOnTheSessionEveryPeriodUntilTheFirstFailure) {
  auto fake = std::make_shared<test::ScriptedCdp>();
  std::mutex mu;
  std::vector<Clock::time_point> at;
  std::atomic<int> n{0};
  fake->on("Runtime.evaluate", [&](const test::CdpCall&) -> util::Result<std::string> {
    {
      std::lock_guard lock(mu);
      at.push_back(Clock::now());
    }
    if (++n == 4) return util::fail("cdp: 连接已断开");
    return R"({"result":{"type":"number","value":0}})";
  });
  const auto period = 60ms;
  const auto start = Clock::now();
  auto done = startPatchLoop(fake, period);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);

  const auto calls = fake->calls();
  ASSERT_EQ(calls.size(), 4u);  // nothing after the failed one
  for (const auto& call : calls) {
    EXPECT_EQ(call.method, "Runtime.evaluate");
    EXPECT_EQ(call.session, "S1");
    ASSERT_TRUE(call.params.is_object());
    EXPECT_EQ(call.params.as_object().size(), 1u);  // the expression and nothing else
    EXPECT_EQ(call.params.at("expression").as_string(), patchExpression("/*bundle*/"));
  }
  // Evaluation k comes no sooner than k periods after the start. (Two in a row may come
  // closer than a period: a late one does not move the next tick.)
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i] - start, period * static_cast<int>(i + 1)) << i;
}

TEST(PatchLoop, StopRequestEndsItBetweenEvaluations) {
  auto fake = std::make_shared<test::ScriptedCdp>();
  util::StopSource stop;
  auto done =
      std::async(std::launch::async, [fake, token = stop.token()] { patchLoopEvery(fake, "S1", "", 20ms, token); });
  ASSERT_TRUE(fake->waitForCount("Runtime.evaluate", 2));
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);  // successful replies keep it going
  stop.requestStop();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace hxd::supervise
