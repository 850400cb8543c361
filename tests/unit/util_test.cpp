#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "util/bounded_queue.hpp"
#include "util/format.hpp"
#include "util/json.hpp"
#include "util/origin.hpp"
#include "util/signal.hpp"

namespace hxd::util {
namespace {
using namespace std::chrono_literals;

TEST(Format, PlaceholdersAndDurations) {
  EXPECT_EQ(format("a %s b %d c %v %%", "x", 42, 20s), "a x b 42 c 20s %");
  EXPECT_EQ(format("%v", 1200ms), "1.2s");
  EXPECT_EQ(format("%v", 150ms), "150ms");
  EXPECT_EQ(format("%v", 90s), "1m30s");
  EXPECT_EQ(format("left %s"), "left %s");
  EXPECT_EQ(format("no cause: %w %s", "x"), "no cause: %w x");
}

// The cause fills %w wherever it stands and takes no argument, so the arguments around
// it keep their order.
TEST(Format, WrapQuotesItsCauseOnce) {
  Error cause("inner");
  Error outer = wrap("outer %s (%v): %w, then %s", cause, "a", 3s, "b");
  EXPECT_EQ(outer.text, "outer a (3s): inner, then b");
  ASSERT_TRUE(outer.cause);
  EXPECT_EQ(outer.root().text, "inner");
  EXPECT_EQ(wrap("twice %w/%w", cause).text, "twice inner/inner");
}

// What the client quotes ends up in scripts it evaluates and pages it serves, and
// travels over the DevTools connection, which takes only valid UTF-8.
TEST(Json, QuotedTextCannotLeaveItsLiteralAndIsAlwaysUtf8) {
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
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"</script><!--&", R"("\u003c/script\u003e\u003c!--\u0026")"},
      {"中文 é \U0001F600", "\"中文 é \U0001F600\""},
      {"a\xff"
       "b\xe4\xb8",
       R"("a\ufffdb\ufffd\ufffd")"},                                    // malformed and cut-off UTF-8
      {"\xc0\xaf\xed\xa0\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},  // overlong, surrogate
      {R"(");alert(1);//)", R"("\");alert(1);//")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::quote(c.in), c.out) << "input: " << c.in;
    // The same text as a member of a message is escaped the same way.
    EXPECT_EQ(json::write(boost::json::object{{"k", boost::json::string_view(c.in)}}),
              std::string(R"({"k":)") + std::string(c.out) + "}")
        << "input: " << c.in;
  }
}

TEST(Json, HtmlSafeCompactAndCaseInsensitiveMembers) {
  boost::json::object o;
  o["b"] = "</script>&";
  o["a"] = 1;
  EXPECT_EQ(json::write(o), R"({"b":"\u003c/script\u003e\u0026","a":1})");
  auto v = json::parse(R"({"Url":"x","URL":"y","n":3,"s":4})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::memberString(*v, "URL"), "y");  // exact match wins
  EXPECT_EQ(json::memberString(*v, "url"), "x");
  EXPECT_EQ(json::memberInt(*v, "N"), 3);
  std::string typeError;
  EXPECT_FALSE(json::memberString(*v, "s", &typeError));
  EXPECT_FALSE(typeError.empty());
  EXPECT_EQ(json::memberText(*v, "url"), "x");
  EXPECT_EQ(json::memberNumber(*v, "n"), 3.0);
  EXPECT_FALSE(json::memberText(*v, "n", &typeError));
  EXPECT_EQ(typeError, "json: member \"n\" is not a string");
  EXPECT_FALSE(json::memberNumber(*v, "URL", &typeError));
  EXPECT_EQ(typeError, "json: member \"URL\" is not a number");
  EXPECT_FALSE(json::parse("{} x"));
  EXPECT_TRUE(json::parseFirst("{} x"));
}

// Doubles are written as plain decimals that read back as the same value, at any depth;
// what JSON cannot hold is left to Boost.
TEST(Json, WritesDoublesAsPlainDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.25, "0.25"},
      {-1.0, "-1"},
      {1893456000.5, "1893456000.5"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(boost::json::value(c.value)), c.text);
    EXPECT_EQ(json::parse(c.text)->to_number<double>(), c.value) << c.text;
  }
  boost::json::value nested = {{"a", boost::json::array{0.5, 1, "x<"}}, {"b", {{"c", 2.5e-3}}}};
  EXPECT_EQ(json::write(nested), R"({"a":[0.5,1,"x\u003c"],"b":{"c":0.0025}})");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write(boost::json::value(inf)), boost::json::serialize(boost::json::value(inf)));
}

// Numbers written with a fraction or exponent arrive as doubles; only whole ones within
// the integer's range are integers.
TEST(Json, MemberIntFromDoubles) {
  const struct {
    const char* text;
    std::optional<long long> want;
  } cases[] = {
      {"3.0", 3},
      {"-1e3", -1000},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775808.0", std::nullopt},
      {"3.2601e19", std::nullopt},
      {"-1e300", std::nullopt},
      {"2.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(std::string(R"({"n":)") + c.text + "}");
    ASSERT_TRUE(v) << c.text;
    std::string typeError;
    EXPECT_EQ(json::memberInt(*v, "n", &typeError), c.want) << c.text;
    EXPECT_EQ(typeError.empty(), c.want.has_value()) << c.text;
  }
}

TEST(BoundedQueue, PushWaitsForRoomTryPushDropsAndPushPastBoundDoesNeither) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_FALSE(q.tryPush(3));
  EXPECT_EQ(q.size(), 2u);
  Signal pushed;
  std::thread producer([&] {
    q.push(4);
    pushed.fire();
  });
  // A push into a full queue neither returns nor adds its item...
  EXPECT_FALSE(pushed.waitFor(100ms));
  EXPECT_EQ(q.size(), 2u);
  // ...until a pop makes room.
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(pushed.waitFor(5s));
  producer.join();
  // Past the bound an item is always added, and the bound still holds for the others.
  q.pushPastBound(5);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_FALSE(q.tryPush(6));
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 4);
  EXPECT_EQ(q.pop(), 5);
  EXPECT_FALSE(q.popFor(10ms));
}

TEST(OnOrigin, OnlyTheOriginItselfNotTextThatBeginsLikeIt) {
  const struct {
    const char* url;
    const char* origin;
    bool on;
  } cases[] = {
      {"http://127.0.0.1:8081", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:8081/desk/x?y=1", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:8081?q", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:8081#f", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:80810/x", "http://127.0.0.1:8081", false},          // a longer port
      {"http://127.0.0.1:8081.evil.test/", "http://127.0.0.1:8081", false},  // not even a port
      {"https://desk.example.com.evil.test/", "https://desk.example.com", false},
      {"https://desk.example.community/", "https://desk.example.com", false},
      {"http://127.0.0.1:8081@evil.test/", "http://127.0.0.1:8081", false},  // user information
      {"https://desk.example.com:443@evil.test/", "https://desk.example.com", false},
      {"https://desk.example.com:8443/", "https://desk.example.com", false},  // another port
      {"http://desk.example.com/", "https://desk.example.com", false},        // another scheme
      {"https://desk.example.co", "https://desk.example.com", false},
      // The browser reports scheme and host in lower case; compared as an origin, case
      // does not matter there either.
      {"HTTPS://Desk.Example.COM/App", "https://desk.example.com", true},
      {"http://[::1]:8081/", "http://[::1]:8081", true},
      {"http://[::1]:80810/", "http://[::1]:8081", false},
      // The origin the browser reads: a name that begins with the address is another site,
      // while user information, a default port or another form of the address is not.
      {"http://127.0.0.1.nip.io:8081/", "http://127.0.0.1:8081", false},
      {"http://1.2.3.4.example/", "http://1.2.3.4", false},
      {"http://user@127.0.0.1:8081/", "http://127.0.0.1:8081", true},
      {"https://desk.example.com:443/x", "https://desk.example.com", true},
      {"http://0x7f.1:8081/", "http://127.0.0.1:8081", true},
      {"http://127.0.0.1:8081/", "", false},
      {"", "", false},
      {"", "http://127.0.0.1:8081", false},
  };
  for (const auto& c : cases) EXPECT_EQ(onOrigin(c.url, c.origin), c.on) << c.url << " on " << c.origin;
}

}  // namespace
}  // namespace hxd::util
