#include "supervise/page_scripts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "resources/embedded.hpp"
#include "support/scripted_cdp.hpp"

namespace hxd::supervise {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t countOf(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(JsQuote, EscapesWhatCouldEndOrBreakTheLiteral) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain https://h.example/a?b=c", R"("plain https://h.example/a?b=c")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\")", R"("C:\\dir\\\"")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"</script><!--&", R"("\u003c/script\u003e\u003c!--\u0026")"},
      {"中文 é \U0001F600", "\"中文 é \U0001F600\""},
      {"\u0085", R"("\u0085")"},  // a C1 control character
      {"a\xff"
       "b\xe4\xb8",
       R"("a\ufffdb\ufffd\ufffd")"},                                    // malformed and cut-off UTF-8
      {"\xc0\xaf\xed\xa0\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},  // overlong, surrogate
      {R"(");alert(1);//)", R"("\");alert(1);//")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsQuote(c.in), c.out) << "input: " << c.in;
}

TEST(MarkSource, MarkerPartThenBridgeKeysAndTabs) {
  const std::string source = markSource(4242, 9333, "https://ref.example/p?q=\"x\"", "http://127.0.0.1:5555");
  EXPECT_TRUE(source.starts_with(";(function")) << source.substr(0, 40);
  EXPECT_EQ(countOf(source,
                    R"({"client":"halvix-desktop","pid":4242,"debugPort":9333,"settingsUrl":"http://127.0.0.1:5555"})"),
            1u);
  // Once in the test, once as the value.
  EXPECT_EQ(countOf(source, R"("https://ref.example/p?q=\"x\"")"), 2u);
  EXPECT_EQ(countOf(source, "HXD_FILL_"), 0u);
  // Its own cookie shim, no service-worker guard, then the three scripts of the bundle in order.
  EXPECT_EQ(countOf(source, "__HXD_COOKIE_SHIM__"), countOf(scriptBundle(), "__HXD_COOKIE_SHIM__"));
  EXPECT_EQ(countOf(source, "__HXD_SWGUARD__"), 0u);
  const auto bridge = source.find("__HXD_GLOBAL_BRIDGE__");
  const auto keys = source.find("__HXD_KEYFWD__");
  const auto tabs = source.find("__HXD_OPENTAB__");
  EXPECT_LT(source.find("__HXD_COOKIE_SHIM__"), bridge);
  EXPECT_LT(bridge, keys);
  EXPECT_LT(keys, tabs);
  EXPECT_TRUE(
      source.ends_with(scriptBundle().substr(scriptBundle().find("(function () {\n  try {\n    if "
                                                                 "(window.__HXD_GLOBAL_BRIDGE__)"))));
}

TEST(MarkSource, WithoutSettingsAddressOrReferrer) {
  const std::string source = markSource(1, 2, "", "");
  EXPECT_EQ(countOf(source, R"({"client":"halvix-desktop","pid":1,"debugPort":2})"), 1u);
  EXPECT_EQ(countOf(source, "settingsUrl"), 0u);
  // The empty referrer is written as an empty literal, which the marker's test reads as "not set".
  EXPECT_EQ(countOf(source, R"(!window.__HXD_DOC_REFERRER__ && "")"), 1u);
  EXPECT_EQ(countOf(source, R"(value: "",)"), 1u);
}

TEST(MarkSource, InsertedValuesStayInsideTheirLiterals) {
  // A placeholder name inside a value must not be filled in again.
  const std::string source = markSource(1, 2, "HXD_FILL_MARKER\n\"</script>", "http://x\"});alert(1);//");
  EXPECT_EQ(countOf(source, R"("HXD_FILL_MARKER\n\"\u003c/script\u003e")"), 2u);
  EXPECT_EQ(countOf(source, R"("settingsUrl":"http://x\"});alert(1);//"})"), 1u);
  EXPECT_EQ(countOf(source, "HXD_FILL_"), 2u);
}

TEST(ScriptBundle, FiveScriptsInOrderEachAStatement) {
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
  // Joined with nothing between them, each must start a fresh statement and end its own.
  EXPECT_TRUE(bundle.starts_with("(function () {"));
  EXPECT_EQ(countOf(bundle, "})();\n(function () {"), 4u);
  EXPECT_TRUE(bundle.ends_with("})();\n"));
}

TEST(PatchExpression, CarriesTheBundleAsOneLiteral) {
  const std::string expression = patchExpression("var a = \"x\";\n");
  EXPECT_EQ(countOf(expression, R"(var bundle = "var a = \"x\";\n";)"), 1u);
  EXPECT_EQ(countOf(expression, "HXD_FILL_"), 0u);
  EXPECT_TRUE(expression.starts_with("(function () {"));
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
