#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "cdp/connection.hpp"
#include "cdp/wire.hpp"
#include "cdp/ws_address.hpp"
#include "support/event_counter.hpp"
#include "support/fake_browser.hpp"
#include "support/loopback_http_server.hpp"
#include "util/json.hpp"

namespace hxd::cdp {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
using test::FakeBrowser;
using test::FakeCommand;

ConnectionLimits limitsWith(std::chrono::milliseconds replyLimit, std::size_t eventsCapacity = 8192) {
  ConnectionLimits limits;
  limits.replyLimit = replyLimit;
  limits.handshakeLimit = 10s;
  limits.eventsCapacity = eventsCapacity;
  return limits;
}

// The lines a connection reports, as they come.
class Reported {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard lock(mu_);
        text_ += line;
      }
      lines.tick();
    };
  }
  // Everything reported since the last take.
  std::string take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, {});
  }

  test::EventCounter lines;  // one tick a line

 private:
  std::mutex mu_;
  std::string text_;
};

// A fake browser and a connection to it; the connection goes first.
struct Linked {
  explicit Linked(ConnectionLimits limits = limitsWith(10s)) {
    limits.report = reported.sink();
    auto dialed = dialCDP(fake.address(), limits);
    if (!dialed) throw std::runtime_error(dialed.error().text);
    conn = *dialed;
  }
  Reported reported;
  FakeBrowser fake;
  std::shared_ptr<cdp> conn;
};

std::vector<cdpEvent> drain(util::BoundedQueue<cdpEvent>& q) {
  std::vector<cdpEvent> out;
  while (auto e = q.tryPop()) out.push_back(std::move(*e));
  return out;
}

TEST(WsAddress, WhatToDialAndWhatToAskFor) {
  struct Case {
    const char* address;
    WsAddress want;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/a", {"127.0.0.1", "9222", "127.0.0.1:9222", "/devtools/browser/a"}},
      {"ws://[::1]:9222", {"::1", "9222", "[::1]:9222", "/"}},
      {"ws://LocalHost:09222/p?q#f", {"localhost", "9222", "LocalHost:09222", "/p?q"}},
      // A host that begins with an IPv4 address is a name, and its port is its own.
      {"ws://1.2.3.4.example:9222/x", {"1.2.3.4.example", "9222", "1.2.3.4.example:9222", "/x"}},
      {"ws://1.2.3.4.example/x", {"1.2.3.4.example", "80", "1.2.3.4.example", "/x"}},
  };
  for (const auto& c : cases) {
    auto got = parseWsAddress(c.address);
    ASSERT_TRUE(got) << c.address << ": " << got.error().text;
    EXPECT_EQ(got->host, c.want.host) << c.address;
    EXPECT_EQ(got->port, c.want.port) << c.address;
    EXPECT_EQ(got->hostHeader, c.want.hostHeader) << c.address;
    EXPECT_EQ(got->target, c.want.target) << c.address;
  }
  EXPECT_EQ(parseWsAddress("wss://127.0.0.1:9222/x").error().text,
            "cdp: 不支持的调试地址 wss://127.0.0.1:9222/x（需要 ws://）");
  EXPECT_EQ(parseWsAddress("ws:///x").error().text, "cdp: 调试地址 ws:///x 缺少主机");
  EXPECT_TRUE(parseWsAddress("ws://1.2.3.4.5:9222/x").error().text.starts_with("cdp: 无效的调试地址"));
}

TEST(CdpConnection, WritesCommandsWithRisingIdsAndOnlyTheMembersGiven) {
  Linked link;
  link.fake.setResponder(FakeBrowser::emptyResults());
  struct Case {
    std::string method;
    std::optional<bj::value> params;
    std::string session;
    std::string frame;
  };
  std::vector<Case> cases = {
      {"Browser.getVersion", std::nullopt, "", R"({"id":1,"method":"Browser.getVersion"})"},
      {"Runtime.evaluate", bj::value{{"expression", "a<b && c>d"}}, "S-1",
       R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"a\u003cb \u0026\u0026 c\u003ed"},"sessionId":"S-1"})"},
      {"Page.enable", bj::object{}, "", R"({"id":3,"method":"Page.enable","params":{}})"},
      {"Page.reload", std::nullopt, "S-2", R"({"id":4,"method":"Page.reload","sessionId":"S-2"})"},
  };
  for (const auto& c : cases) {
    auto result = link.conn->call(c.method, c.params, c.session);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, "{}");
  }
  auto frames = link.fake.frames();
  ASSERT_EQ(frames.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(frames[i], cases[i].frame + "\n") << cases[i].method;
}

TEST(CdpConnection, RepliesBecomeResultsOrErrors) {
  Linked link;
  // Each method's reply template; $ID stands for the command's id.
  std::map<std::string, std::string> replies = {
      {"T.value", R"({"id":$ID,"result":{"value":42}})"},
      {"T.spaced", R"({ "ID" : $ID , "Result" : [1, 2] })"},
      {"T.both", R"({"id":$ID,"result":{"value":1},"error":{"code":-32000,"message":"boom"}})"},
      {"T.error", R"({"id":$ID,"error":{"code":-32601,"message":"'T.error' wasn't found"}})"},
      {"T.neither", R"({"id":$ID})"},
      {"T.nullError", R"({"id":$ID,"result":{},"error":null})"},
  };
  link.fake.setResponder([&replies](const FakeCommand& c) {
    std::string frame = replies.at(c.method);
    frame.replace(frame.find("$ID"), 3, std::to_string(c.id));
    return std::vector<std::string>{frame};
  });
  struct Case {
    std::string method;
    bool ok;
    std::string text;  // the result, or the error's text
  };
  for (const Case& c : std::vector<Case>{
           {"T.value", true, R"({"value":42})"},
           {"T.spaced", true, "[1, 2]"},
           {"T.both", false, "cdp 错误 -32000: boom"},
           {"T.error", false, "cdp 错误 -32601: 'T.error' wasn't found"},
           {"T.neither", true, ""},
           {"T.nullError", true, "{}"},
       }) {
    auto result = link.conn->call(c.method);
    ASSERT_EQ(result.has_value(), c.ok) << c.method;
    EXPECT_EQ(c.ok ? *result : result.error().text, c.text) << c.method;
  }
}

TEST(CdpConnection, TimedOutCommandDropsItsLateReplyAndIdsKeepRising) {
  // Long enough for the answered commands on a loaded machine; the unanswered wait it out.
  Linked link(limitsWith(1s));
  link.fake.setResponder([](const FakeCommand& c) {
    if (c.method == "Slow.call") return std::vector<std::string>{};
    return std::vector<std::string>{FakeBrowser::reply(c, R"({"fresh":true})")};
  });
  auto slow = link.conn->call("Slow.call");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, "cdp: Slow.call 应答超时");
  EXPECT_EQ(slow.error().code, std::errc::timed_out) << "a caller can tell lateness from a refusal";

  // The late reply comes before the next command's: it must reach nobody.
  link.fake.send(R"({"id":1,"result":{"late":true}})");
  auto next = link.conn->call("Fast.call");
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(*next, R"({"fresh":true})");
  EXPECT_FALSE(link.conn->Dead().fired());

  auto again = link.conn->call("Slow.call");
  ASSERT_FALSE(again);
  ASSERT_TRUE(link.conn->call("Fast.call"));
  std::vector<long long> ids;
  for (const auto& c : link.fake.commands()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4}));
}

TEST(CdpConnection, RoutesEventsByExactMethodWithRawParams) {
  Linked link;
  link.fake.setResponder(FakeBrowser::emptyResults());
  const std::vector<std::string> routed = {"Fetch.requestPaused",
                                           "Fetch.authRequired",
                                           "Target.attachedToTarget",
                                           "Target.targetDestroyed",
                                           "Page.frameNavigated",
                                           "Page.frameRequestedNavigation",
                                           "Network.requestWillBeSent",
                                           "Network.responseReceived",
                                           "Network.responseReceivedExtraInfo",
                                           "Runtime.executionContextCreated"};
  const std::vector<std::string> dropped = {"Network.loadingFinished", "page.frameNavigated", "Page.frameNavigated2",
                                            "Target.attachedToTarget "};
  const std::string params = R"({ "frame" : {"url":"a<b"} , "n": 1.50, "redirectResponse": {} })";
  for (std::size_t i = 0; i < routed.size(); ++i) {
    link.fake.send(FakeBrowser::event(routed[i], params, i == 0 ? "" : "S" + std::to_string(i)));
    if (i < dropped.size()) link.fake.send(FakeBrowser::event(dropped[i], params));
  }
  link.fake.send(R"({"params":{"x":1}})");  // neither a reply nor an event
  // A request that is not a redirect hop, even one whose address spells the key.
  link.fake.send(FakeBrowser::event("Network.requestWillBeSent", R"({"request":{"url":"/?\"redirectResponse\""}})"));
  // The reader handles messages in order, so once this reply is in, so is every event.
  ASSERT_TRUE(link.conn->call("Sync.point"));

  auto queued = drain(link.conn->events());
  ASSERT_EQ(queued.size(), routed.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].Method, routed[i]);
    EXPECT_EQ(queued[i].Params, params);
    EXPECT_EQ(queued[i].SessionID, i == 0 ? "" : "S" + std::to_string(i));
  }
  EXPECT_EQ(link.reported.take(), "") << "events nobody reads are not unreadable messages";
}

// What handlers on the reader were handed, with the thread each ran on.
class Handled {
 public:
  EventHandler to(std::string tag) {
    return [this, tag = std::move(tag)](cdp&, const EventView& e) {
      std::lock_guard lock(mu_);
      seen_.push_back(tag + " " + std::string(e.method) + " " + std::string(e.params) + " " + std::string(e.sessionId));
      thread_ = std::this_thread::get_id();
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mu_);
    return thread_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread::id thread_;
};

TEST(CdpConnection, HandlersOnTheReaderTakeTheirMethodsInsteadOfTheQueue) {
  Handled handled;  // outlives the connection, whose thread runs the handlers
  std::thread::id ioThread;
  ConnectionLimits limits = limitsWith(10s);
  limits.onIoThreadStart = [&ioThread] { ioThread = std::this_thread::get_id(); };
  std::vector<std::string> failures;  // written on the I/O thread, read after a sync point
  limits.handlerFailed = [&failures](const util::Error& failure) { failures.push_back(failure.text); };
  Linked link(limits);
  link.fake.setResponder(FakeBrowser::emptyResults());
  link.conn->handleOnReader("Page.frameNavigated", handled.to("routed"));
  link.conn->handleOnReader("Network.loadingFinished", handled.to("unrouted"));
  link.conn->handleOnReader("Network.dataReceived", [](cdp&, const EventView&) { throw std::runtime_error("boom"); });
  link.conn->handleOnReader("Network.requestWillBeSent", handled.to("hops"));
  link.fake.send(FakeBrowser::event("Page.frameNavigated", R"({"n":1})", "S1"));
  link.fake.send(FakeBrowser::event("Network.loadingFinished", R"({"n":2})"));
  link.fake.send(FakeBrowser::event("Network.dataReceived", R"({"n":3})", "S3"));
  link.fake.send(FakeBrowser::event("Network.requestWillBeSent", R"({"request":{}})", "S5"));
  link.fake.send(FakeBrowser::event("Network.requestWillBeSent", R"({"redirectResponse":{}})", "S6"));
  link.fake.send(FakeBrowser::event("Page.frameNavigated", R"({"n":4})", "S4"));
  ASSERT_TRUE(link.conn->call("Sync.point"));
  EXPECT_EQ(handled.seen(), (std::vector<std::string>{"routed Page.frameNavigated {\"n\":1} S1",
                                                      "unrouted Network.loadingFinished {\"n\":2} ",
                                                      "hops Network.requestWillBeSent {\"redirectResponse\":{}} S6",
                                                      "routed Page.frameNavigated {\"n\":4} S4"}));
  EXPECT_EQ(handled.thread(), ioThread);
  EXPECT_NE(ioThread, std::this_thread::get_id());
  EXPECT_EQ(link.conn->events().size(), 0u);
  EXPECT_EQ(link.reported.take(), "cdp: Network.dataReceived 的处理异常: boom\n");
  // Its owner hears of it, to end what relied on the handler; the reader goes on.
  EXPECT_EQ(failures, std::vector<std::string>{"cdp: Network.dataReceived 的处理异常: boom"});

  // Taken back, the method is routed as before.
  link.conn->handleOnReader("Page.frameNavigated", {});
  link.fake.send(FakeBrowser::event("Page.frameNavigated", R"({"n":5})"));
  ASSERT_TRUE(link.conn->call("Sync.point"));
  EXPECT_EQ(handled.seen().size(), 4u);
  auto queued = drain(link.conn->events());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Params, R"({"n":5})");
}

// A call from the I/O thread would wait for the very thread that reads its reply: it
// fails at once, from a handler as from a reply callback, and the connection goes on.
TEST(CdpConnection, ACallOnTheIoThreadFailsAtOnceInsteadOfWaitingForItself) {
  std::promise<util::Result<std::string>> fromHandler, fromCallback;
  Linked link(limitsWith(10s));
  link.fake.setResponder(FakeBrowser::emptyResults());
  link.conn->handleOnReader("Page.frameNavigated",
                            [&fromHandler](cdp& c, const EventView&) { fromHandler.set_value(c.call("Page.reload")); });
  link.fake.send(FakeBrowser::event("Page.frameNavigated", "{}"));
  link.conn->send("Page.enable", std::nullopt, {}, [&fromCallback, conn = link.conn.get()](util::Result<std::string>) {
    fromCallback.set_value(conn->call("Page.reload"));
  });
  for (auto* made : {&fromHandler, &fromCallback}) {
    auto outcome = made->get_future();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "cdp: Page.reload 在连接的读写线程上等待应答，会永远等下去");
  }
  EXPECT_TRUE(link.conn->call("Sync.point"));
}

// A handler answers on the reader: its command goes out at once, and a reply that nobody
// waits for is dropped without a trace.
TEST(CdpConnection, HandlersAnswerWithoutWaitingForTheReply) {
  Linked link(limitsWith(300ms));
  link.fake.setResponder([](const FakeCommand& c) {
    if (c.method == "Answer.it") return std::vector<std::string>{FakeBrowser::reply(c, R"({"ignored":true})")};
    if (c.method == "Time.marker") return std::vector<std::string>{};
    return std::vector<std::string>{FakeBrowser::reply(c)};
  });
  link.conn->handleOnReader("Fetch.requestPaused", [](cdp& c, const EventView& e) {
    c.send("Answer.it", bj::value{{"for", e.params}}, e.sessionId, {});
    c.send("Never.answered", std::nullopt, e.sessionId, {});
  });
  link.fake.send(FakeBrowser::event("Fetch.requestPaused", R"({"requestId":"r1"})", "S1"));
  auto answer = link.fake.waitForCommand("Answer.it");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame, R"({"id":1,"method":"Answer.it","params":{"for":"{\"requestId\":\"r1\"}"},"sessionId":"S1"})"
                           "\n");
  ASSERT_TRUE(link.fake.waitForCommand("Never.answered"));
  // Sent after them and never answered: once its limit is out, so is theirs.
  std::promise<util::Result<std::string>> marker;
  link.conn->send("Time.marker", std::nullopt, {},
                  [&marker](util::Result<std::string> r) { marker.set_value(std::move(r)); });
  auto timedOut = marker.get_future();
  ASSERT_EQ(timedOut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(timedOut.get().error().text, "cdp: Time.marker 应答超时");
  auto next = link.conn->call("After.answers");
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(link.fake.commands().back().id, 4);
  EXPECT_EQ(link.reported.take(), "");
  EXPECT_FALSE(link.conn->Dead().fired());
}

TEST(CdpConnection, FullGeneralQueueDropsEventsWhileRepliesKeepArriving) {
  Linked link(limitsWith(10s, 4));
  link.fake.setResponder(FakeBrowser::emptyResults());
  for (int n = 0; n < 7; ++n)
    link.fake.send(FakeBrowser::event("Page.frameNavigated", "{\"n\":" + std::to_string(n) + "}"));
  auto reply = link.conn->call("Sync.point");
  ASSERT_TRUE(reply) << reply.error().text;

  auto kept = drain(link.conn->events());
  ASSERT_EQ(kept.size(), 4u);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(kept[n].Params, "{\"n\":" + std::to_string(n) + "}");

  // Once there is room again, events flow again.
  link.fake.send(FakeBrowser::event("Page.frameNavigated", R"({"n":9})"));
  ASSERT_TRUE(link.conn->call("Sync.point"));
  auto after = drain(link.conn->events());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Params, R"({"n":9})");
}

// Target and request events must neither be lost nor make the reader wait for the queue's
// consumer, who may itself be waiting for a reply that only the reader can read.
TEST(CdpConnection, TargetAndRequestEventsGoPastAFullQueueAndRepliesStillArrive) {
  Linked link(limitsWith(20s, 2));
  auto waiting = std::async(std::launch::async, [&] { return link.conn->call("First.call"); });
  auto command = link.fake.waitForCommand("First.call");
  ASSERT_TRUE(command);
  // The first page event fills the queue's bound with the two after it; later page
  // events are dropped, target and request events never.
  for (int n = 0; n < 9; ++n) {
    static const char* methods[] = {"Page.frameNavigated", "Target.attachedToTarget", "Fetch.requestPaused"};
    link.fake.send(FakeBrowser::event(methods[n % 3], "{\"n\":" + std::to_string(n) + "}"));
  }
  link.fake.send(FakeBrowser::reply(*command, R"({"first":true})"));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the reply waits behind the events";
  auto result = waiting.get();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, R"({"first":true})");

  std::vector<std::string> queued;
  for (auto& e : drain(link.conn->events())) queued.push_back(e.Method + " " + e.Params);
  EXPECT_EQ(queued, (std::vector<std::string>{R"(Page.frameNavigated {"n":0})", R"(Target.attachedToTarget {"n":1})",
                                              R"(Fetch.requestPaused {"n":2})", R"(Target.attachedToTarget {"n":4})",
                                              R"(Fetch.requestPaused {"n":5})", R"(Target.attachedToTarget {"n":7})",
                                              R"(Fetch.requestPaused {"n":8})"}));
  EXPECT_FALSE(link.conn->Dead().fired());
}

// The browser escapes each UTF-16 unit on its own, so a page that prints half of a
// surrogate pair sends an escape that JSON parsers refuse.
TEST(CdpConnection, LoneSurrogateEscapesArriveAsReplacementCharacters) {
  Linked link;
  link.fake.setResponder(
      [](const FakeCommand& c) { return std::vector<std::string>{FakeBrowser::reply(c, R"({"value":"x\ud800"})")}; });
  struct Case {
    std::string sent;
    std::string delivered;
    std::string text;  // the "t" member as decoded, UTF-8
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"({"t":"x\ud800"})", R"({"t":"x\ufffd"})", "x" + fffd},
      {R"({"t":"\uDBFF"})", R"({"t":"\ufffd"})", fffd},
      {R"({"t":"\udc00y"})", R"({"t":"\ufffdy"})", fffd + "y"},
      {R"({"t":"\ud800\u0041"})", R"({"t":"\ufffd\u0041"})", fffd + "A"},
      {R"({"t":"\ud800\n\udc00"})", R"({"t":"\ufffd\n\ufffd"})", fffd + "\n" + fffd},
      // A high half before a whole pair, and whole pairs in either letter case.
      {R"({"t":"\ud800\uD83D\uDE00"})", R"({"t":"\ufffd\uD83D\uDE00"})", fffd + "\xF0\x9F\x98\x80"},
      {R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      // Escaped backslashes are not escapes of their own.
      {R"({"t":"\\ud800"})", R"({"t":"\\ud800"})", "\\ud800"},
      {R"({"t":"\\\ud800"})", R"({"t":"\\\ufffd"})", "\\" + fffd},
      {R"({"t":"a\"\ud800\"","\udfff":1})", R"({"t":"a\"\ufffd\"","\ufffd":1})", "a\"" + fffd + "\""},
  };
  for (const auto& c : cases) {
    link.fake.send(R"({"method":"Page.frameNavigated","params":)" + c.sent + R"(,"sessionId":"S\ud800"})");
  }
  auto reply = link.conn->call("Sync.point");
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, R"({"value":"x\ufffd"})");

  auto got = drain(link.conn->events());
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sent);
    EXPECT_EQ(got[i].Params, cases[i].delivered);
    EXPECT_EQ(got[i].SessionID, "S" + fffd);
    auto parsed = util::json::parse(got[i].Params);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(std::string(parsed->at("t").as_string()), cases[i].text);
  }
  EXPECT_FALSE(link.conn->Dead().fired());
}

TEST(CdpConnection, UnreadableMessagesAreDroppedWithARateLimitedLineAndEndNothing) {
  ConnectionLimits limits = limitsWith(20s);
  limits.dropReportSpacing = 500ms;
  Linked link(limits);
  auto start = std::chrono::steady_clock::now();
  auto a = std::async(std::launch::async, [&] { return link.conn->call("Wait.a"); });
  auto b = std::async(std::launch::async, [&] { return link.conn->call("Wait.b", bj::object{}, "S"); });
  ASSERT_TRUE(link.fake.waitForFrames(2));
  // None of these can be told to be a reply to anyone.
  const std::vector<std::string> unreadable = {
      R"({"id":"1","result":{}})",
      "not json",
      R"({"method":5})",
      R"({"id":1.5})",
      R"({"method":"Page.frameNavigated","sessionId":true})",
      R"({"method":"Page.frameNavigated","params":{"t":"\ud800"})",  // cut short
      R"([{"id":1}])",
      R"({"id":1} {"id":2})",
      R"({"id":2,"result":"\x"})",
  };
  for (const auto& bad : unreadable) link.fake.send(bad);
  link.fake.send(FakeBrowser::event("Page.frameNavigated", R"({"after":true})"));
  auto commands = link.fake.commands();
  for (const auto& c : commands) link.fake.send(FakeBrowser::reply(c, R"({"ok":")" + c.method + "\"}"));
  auto ra = a.get();
  auto rb = b.get();
  std::string burst = link.reported.take();
  ASSERT_TRUE(ra) << ra.error().text;
  EXPECT_EQ(*ra, R"({"ok":"Wait.a"})");
  ASSERT_TRUE(rb) << rb.error().text;
  EXPECT_EQ(*rb, R"({"ok":"Wait.b"})");
  auto events = drain(link.conn->events());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Params, R"({"after":true})");
  EXPECT_EQ(burst, "cdp: 已丢弃 1 条无法解析的消息: json: member \"id\" is not an integer\n");

  // Once the spacing has passed, the next one is reported with those kept quiet: one
  // more at a time until the line comes.
  link.fake.setResponder(FakeBrowser::emptyResults());
  std::size_t more = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       link.reported.lines.count() < 2 && std::chrono::steady_clock::now() < end; ++more) {
    link.fake.send("]");
    ASSERT_TRUE(link.conn->call("Sync.point"));
    link.reported.lines.waitFor(2, 50ms);
  }
  ASSERT_EQ(link.reported.lines.count(), 2u);
  EXPECT_GE(link.reported.lines.times()[1] - start, limits.dropReportSpacing);
  std::string later = link.reported.take();
  const std::size_t quiet = unreadable.size() - 1 + more;
  EXPECT_TRUE(later.starts_with("cdp: 已丢弃 " + std::to_string(quiet) + " 条无法解析的消息: ")) << later;
  EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 1) << later;
  EXPECT_FALSE(link.conn->Dead().fired());
}

TEST(CdpConnection, AnUnreadableReplyFailsOnlyItsOwnCommand) {
  Linked link(limitsWith(20s));
  link.fake.setResponder([](const FakeCommand& c) {
    std::string id = std::to_string(c.id);
    if (c.method == "Bad.error") return std::vector<std::string>{R"({"id":)" + id + R"(,"error":"boom"})"};
    if (c.method == "Bad.code")
      return std::vector<std::string>{R"({"id":)" + id + R"(,"error":{"code":"x","message":"m"}})"};
    if (c.method == "Bad.session") return std::vector<std::string>{R"({"id":)" + id + R"(,"sessionId":7})"};
    return std::vector<std::string>{FakeBrowser::reply(c, R"({"fine":true})")};
  });
  struct Case {
    std::string method;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"Bad.error", "cdp: Bad.error 的应答无法解析: json: member \"error\" is not an object"},
           {"Bad.code", "cdp: Bad.code 的应答无法解析: json: member \"code\" is not an integer"},
           {"Bad.session", "cdp: Bad.session 的应答无法解析: json: member \"sessionId\" is not a string"},
           {"Good.call", ""},
       }) {
    SCOPED_TRACE(c.method);
    auto r = link.conn->call(c.method);
    if (c.text.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, R"({"fine":true})");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    ASSERT_TRUE(r.error().cause);
    EXPECT_TRUE(c.text.ends_with(r.error().cause->text));
  }
  EXPECT_FALSE(link.conn->Dead().fired());
}

TEST(CdpConnection, AcceptsHugeAndDeeplyNestedMessages) {
  // The reply waits behind 17 MiB, which a sanitizer build on a busy machine reads in
  // more than the usual test limit.
  Linked link(limitsWith(60s));
  std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
  link.fake.setResponder([&](const FakeCommand& c) { return std::vector<std::string>{FakeBrowser::reply(c, deep)}; });
  // Larger than the WebSocket library's default message limit.
  std::string big = "{\"data\":\"" + std::string(17 << 20, 'x') + "\"}";
  link.fake.send(FakeBrowser::event("Page.frameNavigated", big));
  auto r = link.conn->call("Deep.result");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, deep);
  auto got = link.conn->events().popFor(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Params.size(), big.size());
  EXPECT_EQ(got->Params, big);
}

TEST(CdpConnection, BrowserGoneFiresDeadAndNoCallWaitsOutItsLimit) {
  Linked link(limitsWith(60s));
  auto waiting = std::async(std::launch::async, [&] { return link.conn->call("Wait.forever"); });
  ASSERT_TRUE(link.fake.waitForFrames(1));
  auto start = std::chrono::steady_clock::now();
  link.fake.drop();
  ASSERT_TRUE(link.conn->Dead().waitFor(10s));
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cdp: 连接已断开");
  // Later commands fail too: as lost, or with the write error once the socket is gone.
  for (int i = 0; i < 3; ++i) {
    auto later = link.conn->call("After.drop");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text.find("应答超时"), std::string::npos) << later.error().text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The connection's state lives as long as the work pending on its thread: dropping the
// last reference, from any thread or from a callback on the connection's own, stops that
// thread and takes the state along (the socket closes), and a callback still waiting goes
// without running.
TEST(CdpConnection, DroppingTheLastReferenceEndsItAndWaitingCallbacksGoUnrun) {
  // Fulfils its promise when the last copy of the callback holding it goes.
  struct Released {
    std::promise<void> gone;
    ~Released() { gone.set_value(); }
  };
  for (bool fromIoThread : {false, true}) {
    SCOPED_TRACE(fromIoThread ? "from the I/O thread" : "from another thread");
    FakeBrowser fake;
    fake.setResponder([](const FakeCommand& c) {
      if (c.method == "Drop.it") return std::vector<std::string>{FakeBrowser::reply(c)};
      return std::vector<std::string>{};
    });
    auto dialed = dialCDP(fake.address(), limitsWith(60s));
    ASSERT_TRUE(dialed) << dialed.error().text;
    std::shared_ptr<cdp> conn = std::move(*dialed);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<Released>();
    auto gone = released->gone.get_future();
    conn->send("Never.answered", std::nullopt, {}, [ran, released](util::Result<std::string>) { *ran = true; });
    released.reset();
    ASSERT_TRUE(fake.waitForCommand("Never.answered"));
    if (fromIoThread) {
      // Nothing else touches `conn` until the waiting callback is gone.
      conn->send("Drop.it", std::nullopt, {}, [&conn](util::Result<std::string>) { conn.reset(); });
    } else {
      conn.reset();
    }
    ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(fake.waitForDisconnect());
  }
}

TEST(CdpConnection, ManyThreadsCallingAtOnceGetTheirOwnReplies) {
  Linked link;
  link.fake.setResponder(
      [](const FakeCommand& c) { return std::vector<std::string>{FakeBrowser::reply(c, c.params)}; });
  constexpr int threads = 8;
  constexpr int perThread = 150;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      int good = 0;
      for (int i = 0; i < perThread; ++i) {
        bj::value params = {{"t", t}, {"i", i}};
        auto r = link.conn->call("Echo.params", params, i % 2 ? "S" : "");
        if (r && *r == bj::serialize(params)) ++good;
      }
      return good;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), perThread);
  std::set<long long> ids;
  for (const auto& c : link.fake.commands()) ids.insert(c.id);
  EXPECT_EQ(ids.size(), std::size_t(threads * perThread));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), threads * perThread);
}

// What `send` callbacks received, by tag, with when and on which thread each ran.
class Outcomes {
 public:
  struct outcome {
    util::Result<std::string> result;
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
  };

  ReplyHandler to(std::string tag) {
    return [this, tag = std::move(tag)](util::Result<std::string> r) {
      {
        std::lock_guard lock(mu_);
        got_[tag].push_back({std::move(r), std::chrono::steady_clock::now(), std::this_thread::get_id()});
        ++count_;
      }
      cv_.notify_all();
    };
  }

  bool waitForCount(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

  std::vector<outcome> of(const std::string& tag) {
    std::lock_guard lock(mu_);
    return got_[tag];
  }

  // The single outcome of `tag`; fails the test when there is not exactly one.
  outcome only(const std::string& tag) {
    auto all = of(tag);
    EXPECT_EQ(all.size(), 1u) << tag;
    return all.empty() ? outcome{util::fail(std::string("no outcome")), {}, {}} : all.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<outcome>> got_;
  std::size_t count_ = 0;
};

std::string textOf(const util::Result<std::string>& r) { return r ? *r : r.error().text; }

TEST(CdpSend, HandsTheReplyOrErrorToItsCallbackOnTheIoThreadWithIdsSharedWithCall) {
  Outcomes outcomes;  // outlives the connection, whose thread runs the callbacks
  Linked link;
  link.fake.setResponder([](const FakeCommand& c) {
    if (c.method == "T.error")
      return std::vector<std::string>{R"({"id":)" + std::to_string(c.id) +
                                      R"(,"error":{"code":-32602,"message":"bad"}})"};
    return std::vector<std::string>{FakeBrowser::reply(c, R"({"value":42})")};
  });
  link.conn->send("T.value", bj::value{{"x", "<"}}, "S-1", outcomes.to("value"));
  auto called = link.conn->call("T.value");
  link.conn->send("T.error", std::nullopt, "", outcomes.to("error"));
  ASSERT_TRUE(outcomes.waitForCount(2));

  ASSERT_TRUE(called) << called.error().text;
  auto value = outcomes.only("value");
  EXPECT_EQ(textOf(value.result), R"({"value":42})");
  auto error = outcomes.only("error");
  EXPECT_EQ(textOf(error.result), "cdp 错误 -32602: bad");
  EXPECT_FALSE(error.result);
  EXPECT_NE(value.thread, std::this_thread::get_id());
  EXPECT_EQ(value.thread, error.thread);
  EXPECT_EQ(link.fake.frames(), (std::vector<std::string>{
                                    R"({"id":1,"method":"T.value","params":{"x":"\u003c"},"sessionId":"S-1"})"
                                    "\n",
                                    R"({"id":2,"method":"T.value"})"
                                    "\n",
                                    R"({"id":3,"method":"T.error"})"
                                    "\n",
                                }));
}

TEST(CdpSend, UnansweredCommandsTimeOutOnceAndTheirLateRepliesAreDropped) {
  constexpr auto limit = 300ms;
  Outcomes outcomes;
  Linked link(limitsWith(limit));
  link.fake.setResponder([](const FakeCommand& c) {
    if (c.method.starts_with("Slow.")) return std::vector<std::string>{};
    return std::vector<std::string>{FakeBrowser::reply(c)};
  });
  // Answered and unanswered commands alternate, so the time-outs come for commands that
  // are neither first nor last in flight.
  auto sent = std::chrono::steady_clock::now();
  for (std::string method : {"Fast.a", "Slow.b", "Fast.c", "Slow.d"})
    link.conn->send(method, {}, {}, outcomes.to(method));
  ASSERT_TRUE(outcomes.waitForCount(4));
  for (std::string method : {"Fast.a", "Fast.c"}) EXPECT_EQ(textOf(outcomes.only(method).result), "{}");
  for (std::string method : {"Slow.b", "Slow.d"}) {
    auto timedOut = outcomes.only(method);
    EXPECT_EQ(textOf(timedOut.result), "cdp: " + method + " 应答超时");
    EXPECT_GE(timedOut.at - sent, limit) << method;
  }

  // Late replies come before the next command's: they must reach nobody.
  link.fake.send(R"({"id":2,"result":{"late":true}})");
  link.fake.send(R"({"id":4,"error":{"code":1,"message":"late"}})");
  ASSERT_TRUE(link.conn->call("Sync.point"));
  EXPECT_EQ(outcomes.of("Slow.b").size(), 1u);
  EXPECT_EQ(outcomes.of("Slow.d").size(), 1u);

  // With nothing left in flight, a new command still gets its limit.
  auto later = std::chrono::steady_clock::now();
  link.conn->send("Slow.e", {}, {}, outcomes.to("Slow.e"));
  ASSERT_TRUE(outcomes.waitForCount(5));
  auto again = outcomes.only("Slow.e");
  EXPECT_EQ(textOf(again.result), "cdp: Slow.e 应答超时");
  EXPECT_GE(again.at - later, limit);
  EXPECT_FALSE(link.conn->Dead().fired());
}

TEST(CdpSend, TheBrowserGoingFailsWaitingAndLaterCommandsAtOnce) {
  Outcomes outcomes;
  Linked link(limitsWith(60s));
  link.conn->send("Wait.a", {}, {}, outcomes.to("a"));
  auto b = std::async(std::launch::async, [&] { return link.conn->call("Wait.b"); });
  ASSERT_TRUE(link.fake.waitForFrames(2));
  auto start = std::chrono::steady_clock::now();
  link.fake.drop();
  ASSERT_TRUE(outcomes.waitForCount(1));
  EXPECT_EQ(textOf(outcomes.only("a").result), "cdp: 连接已断开");
  EXPECT_EQ(textOf(b.get()), "cdp: 连接已断开");
  ASSERT_TRUE(link.conn->Dead().waitFor(10s));

  // Lost, or the write error once the socket is gone; never a wait for the limit.
  link.conn->send("After.end", {}, {}, outcomes.to("after"));
  ASSERT_TRUE(outcomes.waitForCount(2));
  auto after = outcomes.only("after");
  ASSERT_FALSE(after.result);
  EXPECT_EQ(after.result.error().text.find("应答超时"), std::string::npos) << after.result.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A write that breaks off leaves the WebSocket mid-frame, so nothing may follow it: the
// commands queued behind it and those sent later fail with that write's error as their
// cause (one of their own would mean another write was tried), and the connection counts
// as lost.
TEST(CdpSend, AFailedWriteStopsWritingAndFailsTheRestWithItsError) {
  Outcomes outcomes;
  Linked link(limitsWith(60s));
  link.fake.stopReading();
  link.conn->send("Last.read", std::nullopt, {}, {});
  ASSERT_TRUE(link.fake.waitForCommand("Last.read"));
  // Far more than the socket buffers hold: its write stays in flight.
  link.conn->send("Big.write", bj::value{{"data", std::string(16 << 20, 'x')}}, {}, outcomes.to("Big.write"));
  std::vector<std::string> failing = {"Big.write", "Queued.a", "Queued.b", "Queued.c"};
  for (std::size_t i = 1; i < failing.size(); ++i)
    link.conn->send(failing[i], std::nullopt, {}, outcomes.to(failing[i]));
  // The I/O thread takes posted work in order: once this is in place, so is the queue.
  link.conn->handleOnReader("Sync.point", {});
  link.fake.reset();
  ASSERT_TRUE(outcomes.waitForCount(failing.size()));
  EXPECT_TRUE(link.conn->Dead().waitFor(10s));

  auto first = outcomes.only("Big.write").result;
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().cause) << first.error().text;
  const util::Error writeError = *first.error().cause;
  EXPECT_TRUE(writeError.code) << writeError.text;
  auto after = link.conn->call("After.error");
  failing.push_back("After.error");
  for (const auto& method : failing) {
    SCOPED_TRACE(method);
    auto result = method == "After.error" ? after : outcomes.only(method).result;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "cdp: 发送 " + method + " 失败: " + writeError.text);
    ASSERT_TRUE(result.error().cause);
    EXPECT_EQ(result.error().systemCode(), writeError.code);
  }
}

TEST(CdpSend, ManyInFlightFromSeveralThreadsAndFromCallbacksEachGetTheirOwnReply) {
  Outcomes outcomes;
  Linked link;
  link.fake.setResponder(
      [](const FakeCommand& c) { return std::vector<std::string>{FakeBrowser::reply(c, c.params)}; });
  constexpr int threads = 4;
  constexpr int perThread = 400;
  constexpr int chain = 50;
  // Each reply of the chain sends the next command from the I/O thread itself.
  std::function<void(int)> sendLink = [&](int n) {
    link.conn->send("Echo.chain", bj::value{{"n", n}}, "", [&, n](util::Result<std::string> r) {
      outcomes.to("chain")(std::move(r));
      if (n + 1 < chain) sendLink(n + 1);
    });
  };
  sendLink(0);
  std::vector<std::future<int>> workers;
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      int callsGood = 0;
      for (int i = 0; i < perThread; ++i) {
        bj::value params = {{"t", t}, {"i", i}};
        // Every tenth command waits for its reply in between the ones that do not.
        if (i % 10 == 0) {
          auto r = link.conn->call("Echo.call", params, "S");
          callsGood += r && *r == bj::serialize(params);
        } else {
          link.conn->send("Echo.send", params, i % 2 ? "S" : "", outcomes.to(bj::serialize(params)));
        }
      }
      return callsGood;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), perThread / 10);
  constexpr std::size_t sends = threads * perThread * 9 / 10;
  ASSERT_TRUE(outcomes.waitForCount(sends + chain));

  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < perThread; ++i) {
      if (i % 10 == 0) continue;
      std::string params = bj::serialize(bj::value{{"t", t}, {"i", i}});
      ASSERT_EQ(textOf(outcomes.only(params).result), params);
    }
  }
  auto chained = outcomes.of("chain");
  ASSERT_EQ(chained.size(), std::size_t(chain));
  for (int n = 0; n < chain; ++n) EXPECT_EQ(textOf(chained[n].result), R"({"n":)" + std::to_string(n) + "}");
  std::set<long long> ids;
  for (const auto& c : link.fake.commands()) ids.insert(c.id);
  const std::size_t total = threads * perThread + chain;
  EXPECT_EQ(ids.size(), total);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), static_cast<long long>(total));
}

// Only what is plainly an event is told from its top level; whatever it tells must be
// what the full decode makes of the same text.
TEST(PeekEvent, ReadsOnlyPlainEventsAndAgreesWithTheFullDecode) {
  const struct {
    const char* text;
    std::optional<std::string> method;
    std::string params;
    std::string session;
  } cases[] = {
      {R"({"method":"Network.dataReceived","params":{"a":1},"sessionId":"S"})", "Network.dataReceived", R"({"a":1})",
       "S"},
      {R"( { "method" : "A.b" } )", "A.b", "", ""},
      {R"({"sessionId":"S","params":{"method":"X","id":1,"sessionId":"T"},"method":"A.b"})", "A.b",
       R"({"method":"X","id":1,"sessionId":"T"})", "S"},
      {R"({"Method":"A.b","PARAMS":[1],"SessionID":"s"})", "A.b", "[1]", "s"},
      {R"({"Method":"A.c","method":"A.b","method":"A.d"})", "A.b", "", ""},
      {R"({"method":"A.b","params":{"s":"}\"{","t":[1,{"u":"]"}]}})", "A.b", R"({"s":"}\"{","t":[1,{"u":"]"}]})", ""},
      {R"({"method":"A.b","result":5})", "A.b", "", ""},
      // Could be a reply or unreadable, or spelled so that only a decoder knows.
      {R"({"method":"A.b","id":3})", std::nullopt, "", ""},
      {R"({"ID":null,"method":"A.b"})", std::nullopt, "", ""},
      {R"({"method":"A.b","error":{"code":1,"message":"m"}})", std::nullopt, "", ""},
      {R"({"m\u0065thod":"A.b"})", std::nullopt, "", ""},
      {R"({"method":"A\u002eb"})", std::nullopt, "", ""},
      {R"({"method":"A.b","sessionId":"S\u0031"})", std::nullopt, "", ""},
      {R"({"method":"A.b","sessionId":7})", std::nullopt, "", ""},
      {R"({"method":5})", std::nullopt, "", ""},
      {R"({"method":""})", std::nullopt, "", ""},
      {R"({"params":{}})", std::nullopt, "", ""},
      // Not an object, or cut short: no step may leave the text.
      {R"({"method":"A.b","params":)", std::nullopt, "", ""},
      {R"({"method":"A.b","params":{"s":"x)", std::nullopt, "", ""},
      {R"({"method":"A.b)", std::nullopt, "", ""},
      {R"({"method")", std::nullopt, "", ""},
      {R"({"method":"A.b",)", std::nullopt, "", ""},
      {R"([{"method":"A.b"}])", std::nullopt, "", ""},
      {"null", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"not json", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto peeked = wire::peekEvent(c.text);
    ASSERT_EQ(peeked.has_value(), c.method.has_value());
    if (!peeked) continue;
    EXPECT_EQ(peeked->method, *c.method);
    EXPECT_EQ(peeked->params, c.params);
    EXPECT_EQ(peeked->sessionId, c.session);
    auto decoded = wire::decodeMessage(c.text);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->id, 0);
    EXPECT_EQ(decoded->method, peeked->method);
    EXPECT_EQ(decoded->params, peeked->params);
    EXPECT_EQ(decoded->sessionId, peeked->sessionId);
  }
}

// The opening the browser gives every event, and nothing else, names the method; where
// the full decode reads the text, it reads the same method.
TEST(LeadingMethod, ReadsOnlyTheBrowsersOwnOpeningOfAnEvent) {
  const struct {
    const char* text;
    std::optional<std::string> method;
  } cases[] = {
      {R"({"method":"Network.dataReceived","params":{"a":1},"sessionId":"S"})", "Network.dataReceived"},
      {R"({"method":"A.b"})", "A.b"},
      {R"({"method":"A.b","method":"C.d"})", "A.b"},
      // Any other opening is left to the peek and the decoder.
      {R"({"id":1,"method":"A.b"})", std::nullopt},
      {R"( {"method":"A.b"})", std::nullopt},
      {R"({ "method":"A.b"})", std::nullopt},
      {R"({"Method":"A.b"})", std::nullopt},
      {R"({"method": "A.b"})", std::nullopt},
      {R"({"method":"A\u002eb"})", std::nullopt},
      {R"({"method":"A\"b"})", std::nullopt},
      {R"({"method":""})", std::nullopt},
      {R"({"method":5})", std::nullopt},
      {R"({"method":"A.b)", std::nullopt},
      {R"({"method":")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto method = wire::leadingMethod(c.text);
    ASSERT_EQ(method.has_value(), c.method.has_value());
    if (!method) continue;
    EXPECT_EQ(*method, *c.method);
    auto decoded = wire::decodeMessage(c.text);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->method, *method);
  }
}

TEST(DialCDP, FailuresNameTheAddress) {
  namespace net = boost::asio;
  // A port that refuses: bound a moment ago, closed now.
  int refusedPort;
  {
    net::io_context ioc;
    net::ip::tcp::acceptor a(ioc, {net::ip::make_address("127.0.0.1"), 0});
    refusedPort = a.local_endpoint().port();
  }
  // A server that accepts the connection and never answers the handshake.
  net::io_context silentIoc;
  net::ip::tcp::acceptor silent(silentIoc, {net::ip::make_address("127.0.0.1"), 0});
  silent.listen();
  // An HTTP server that is not a DevTools endpoint.
  test::LoopbackHttpServer http([](const test::HttpRequest&) { return test::textResponse(404, "text/plain", "no"); });

  struct Case {
    std::string address;
    std::string mentions;
  };
  for (const Case& c : std::vector<Case>{
           {"ws://127.0.0.1:" + std::to_string(refusedPort) + "/devtools/browser/x", "refused"},
           {"ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/devtools/browser/x", "timeout"},
           {"ws://127.0.0.1:" + std::to_string(http.port()) + "/devtools/browser/x", "HTTP 404"},
           {"http://127.0.0.1:1/devtools/browser/x", "ws://"},
           {"not an address", "not an address"},
       }) {
    ConnectionLimits limits;
    limits.handshakeLimit = 300ms;
    auto r = dialCDP(c.address, limits);
    ASSERT_FALSE(r) << c.address;
    EXPECT_NE(r.error().text.find(c.address), std::string::npos) << r.error().text;
    EXPECT_NE(r.error().text.find(c.mentions), std::string::npos) << r.error().text;
  }
}

}  // namespace
}  // namespace hxd::cdp
