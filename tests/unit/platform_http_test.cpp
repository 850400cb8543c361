#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

#include "platform/http_client.hpp"
#include "platform/http_redirects.hpp"
#include "platform/proxy_address.hpp"
#include "platform/sha256.hpp"
#include "support/auth_proxy.hpp"
#include "support/scripted_http_server.hpp"

namespace hxd::platform {
namespace {
using namespace std::chrono_literals;
using test::ScriptedHttpServer;

struct Received {
  std::optional<HttpHead> head;
  int headCalls = 0;
  std::string body;
  std::size_t largestPiece = 0;
  util::Result<HttpExchange> result = util::fail("not run");
};

Received get(HttpGet request, std::function<bool(std::string_view)> stopAfter = nullptr) {
  Received r;
  HttpHandlers h;
  h.onHead = [&](const HttpHead& head) {
    r.head = head;
    ++r.headCalls;
    return true;
  };
  h.onBody = [&](std::string_view piece) {
    r.body.append(piece);
    r.largestPiece = std::max(r.largestPiece, piece.size());
    return !stopAfter || !stopAfter(piece);
  };
  r.result = httpGet(request, h);
  return r;
}

int closedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST(HttpClient, FollowsRedirectsAndStreamsTheBodyInBoundedPieces) {
  const std::string payload(200000, 'x');
  ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& ex) {
    if (ex.target() == "/moved") {
      ex.write("HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (ex.target() == "/file") {
      ex.respond(200, payload);
    } else if (ex.target() == "/unannounced") {
      ex.respond(200, payload, false);
    } else {
      ex.respond(404, "nope");
    }
  });

  auto moved = get({.url = server.origin() + "/moved", .timeout = 10s, .chunkSize = 16384});
  ASSERT_TRUE(moved.result) << moved.result.error().text;
  EXPECT_TRUE(moved.result->body);
  EXPECT_EQ(moved.result->head.status, 200);
  EXPECT_EQ(moved.result->head.contentLength, 200000);
  ASSERT_TRUE(moved.head);
  EXPECT_EQ(moved.head->status, 200);
  EXPECT_EQ(moved.headCalls, 1) << "the redirect's own head is not delivered";
  EXPECT_EQ(moved.body, payload);
  EXPECT_LE(moved.largestPiece, 16384u);

  auto unannounced = get({.url = server.origin() + "/unannounced", .timeout = 10s});
  ASSERT_TRUE(unannounced.result);
  EXPECT_EQ(unannounced.result->head.contentLength, -1);
  EXPECT_EQ(unannounced.body, payload);

  auto missing = get({.url = server.origin() + "/other", .timeout = 10s});
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.result->head.status, 404);
  EXPECT_EQ(missing.body, "nope");
}

// Refusing https -> http needs a trusted TLS server, which the client's own trust store
// cannot be given in a test: the rule that both implementations apply is checked here,
// and a plain start is shown to keep its redirects, across hosts too.
TEST(HttpClient, RedirectsStayOnHttpsWhenTheExchangeStartsThere) {
  struct Case {
    std::string url;
    bool plainAllowed;
  };
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:8/x", true},
           {"HTTP://Example.com/", true},
           {"https://dl.example.net/cli", false},
           {"HTTPS://dl.example.net/cli", false},
           {"ftp://dl.example.net/", false},
           {"//dl.example.net/", false},
           {"not an address", false},
           {"", false},
       }) {
    EXPECT_EQ(redirectsMayUsePlainHttp(c.url), c.plainAllowed) << c.url;
  }

  ScriptedHttpServer target([](ScriptedHttpServer::Exchange& ex) { ex.respond(200, "arrived"); });
  ScriptedHttpServer start([&](ScriptedHttpServer::Exchange& ex) {
    ex.write("HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(target.port()) +
             "/there\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  auto moved = get({.url = start.origin() + "/here", .timeout = 10s});
  ASSERT_TRUE(moved.result) << moved.result.error().text;
  EXPECT_EQ(moved.result->head.status, 200);
  EXPECT_EQ(moved.body, "arrived");
}

// The Windows build follows redirects itself; where each leads is worked out here.
TEST(RedirectTarget, KeepsTheHostTheBrowserWouldRead) {
  struct Case {
    std::string current, location;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           // Boost.URL alone sends these to 1.2.3.4 (boostorg/url#755).
           {"http://1.2.3.4.example/a/b", "/c", "http://1.2.3.4.example/c"},
           {"http://1.2.3.4.example:8080/a/b", "c?d#e", "http://1.2.3.4.example:8080/a/c?d"},
           {"https://h/a", "//1.2.3.4.example:81/x/../y", "https://1.2.3.4.example:81/y"},
           {"http://h/a", "https://1.2.3.4.example/p/./q#f", "https://1.2.3.4.example/p/q"},
           // The current authority stays as written, user information included.
           {"http://u:p@H.example:8080/a/b", "?q", "http://u:p@H.example:8080/a/b?q"},
           // Locations that name what cannot be read come back as written, for the hop to
           // fail on by name.
           {"http://h/a", "mailto:x#f", "mailto:x"},
           {"http://h/a", "http://1.2.3.4.5/x", "http://1.2.3.4.5/x"},
           {"not an address", "/x", std::nullopt},
           {"http://h/", "/a b", std::nullopt},
       }) {
    EXPECT_EQ(redirectTarget(c.current, c.location), c.want) << c.current << " -> " << c.location;
  }
}

TEST(HttpClient, HandlersEndTheExchangeWithoutAnError) {
  ScriptedHttpServer server([](ScriptedHttpServer::Exchange& ex) {
    ex.writeHead(200, std::nullopt);
    while (ex.write(std::string(4096, 'y'))) {
    }
  });
  auto stopped = get({.url = server.origin() + "/", .timeout = 10s}, [](std::string_view) { return true; });
  ASSERT_TRUE(stopped.result);
  EXPECT_TRUE(stopped.result->body);
  EXPECT_FALSE(stopped.body.empty());

  bool bodySeen = false;
  auto headOnly = httpGet({.url = server.origin() + "/", .timeout = 10s},
                          {[](const HttpHead&) { return false; }, [&](std::string_view) { return bodySeen = true; }});
  ASSERT_TRUE(headOnly);
  EXPECT_TRUE(headOnly->body);
  EXPECT_FALSE(bodySeen);
}

TEST(HttpClient, FailuresBeforeTheHeadAreTransportErrors) {
  const int port = closedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto refused = get({.url = url, .timeout = 10s});
  ASSERT_FALSE(refused.result);
  const util::Error& error = refused.result.error();
  ASSERT_TRUE(error.cause) << error.text;
  EXPECT_EQ(error.text, "Get \"" + url + "\": " + error.cause->text);
  EXPECT_TRUE(error.systemCode()) << "the library's own code of the failure is kept";
  EXPECT_FALSE(refused.head);

  ScriptedHttpServer silent([](ScriptedHttpServer::Exchange& ex) { ex.waitForPeerClose(); });
  auto timedOut = get({.url = silent.origin() + "/", .timeout = 300ms});
  ASSERT_FALSE(timedOut.result);
  EXPECT_FALSE(timedOut.head);
  auto stalled = get({.url = silent.origin() + "/", .stallLimit = 300ms});
  ASSERT_FALSE(stalled.result);
  EXPECT_EQ(stalled.result.error().text, "Get \"" + silent.origin() + "/\": 300ms 内未收到任何数据");
}

TEST(HttpClient, FailuresWhileReceivingTheBodyComeAfterTheHead) {
  ScriptedHttpServer server([](ScriptedHttpServer::Exchange& ex) {
    ex.writeHead(200, 100000);
    ex.write(std::string(1000, 'z'));
    if (ex.target() == "/stall") ex.waitForPeerClose();
  });

  auto cut = get({.url = server.origin() + "/cut", .timeout = 10s});
  ASSERT_TRUE(cut.result);
  EXPECT_EQ(cut.result->head.contentLength, 100000);
  EXPECT_FALSE(cut.result->body);

  const auto began = std::chrono::steady_clock::now();
  auto stalled = get({.url = server.origin() + "/stall", .stallLimit = 300ms});
  ASSERT_TRUE(stalled.result);
  ASSERT_FALSE(stalled.result->body);
  EXPECT_EQ(stalled.result->body.error().text, "300ms 内未收到任何数据");
  EXPECT_EQ(stalled.body.size(), 1000u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  auto timedOut = get({.url = server.origin() + "/stall", .timeout = 300ms});
  ASSERT_TRUE(timedOut.result);
  EXPECT_FALSE(timedOut.result->body);
}

TEST(HttpClient, TheNamedProxyServesOtherHostsButNeverLoopback) {
  std::string proxied;
  ScriptedHttpServer proxy([&](ScriptedHttpServer::Exchange& ex) {
    proxied = ex.target();
    // A tunnel for https that ends before any TLS is spoken.
    if (ex.target().ends_with(":443")) {
      ex.write("HTTP/1.1 200 Connection established\r\n\r\n");
      return;
    }
    ex.respond(200, "via proxy");
  });
  ScriptedHttpServer direct([](ScriptedHttpServer::Exchange& ex) { ex.respond(200, "direct"); });
  const ProxySettings proxies{.http = proxy.origin(), .https = proxy.origin(), .noProxy = "127.0.0.2"};

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto r =
        get({.url = "http://" + host + ":" + std::to_string(direct.port()) + "/x", .timeout = 10s, .proxies = proxies});
    ASSERT_TRUE(r.result) << host << ": " << r.result.error().text;
    EXPECT_EQ(r.body, "direct") << host;
  }
  EXPECT_EQ(proxied, "");

  auto viaProxy = get({.url = "http://updates.invalid/x", .timeout = 10s, .proxies = proxies});
  ASSERT_TRUE(viaProxy.result) << viaProxy.result.error().text;
  EXPECT_EQ(viaProxy.body, "via proxy");
  // The absolute form of the address; naming the default port (Wine's WinHTTP does)
  // names the same resource.
  EXPECT_THAT(proxied, testing::AnyOf("http://updates.invalid/x", "http://updates.invalid:80/x"));

  auto tunnelled = get({.url = "https://updates.invalid/x", .timeout = 10s, .proxies = proxies});
  EXPECT_EQ(proxied, "updates.invalid:443");
  EXPECT_FALSE(tunnelled.result);
  EXPECT_FALSE(tunnelled.head) << "the proxy's answer is not the server's head";

  // The list of hosts reached directly still applies: 127.0.0.2 is reached directly,
  // where nothing listens.
  auto excluded =
      get({.url = "http://127.0.0.2:" + std::to_string(direct.port()) + "/x", .timeout = 10s, .proxies = proxies});
  EXPECT_FALSE(excluded.result);
}

TEST(HttpClient, EachSchemeGoesThroughItsOwnProxy) {
  std::vector<std::string> plainSeen;
  std::vector<std::string> secureSeen;
  auto recordingProxy = [](std::vector<std::string>& seen) {
    return [&seen](ScriptedHttpServer::Exchange& ex) {
      seen.push_back(ex.target());
      if (ex.target().ends_with(":443")) return;  // no tunnel: the exchange fails
      ex.respond(200, "via proxy");
    };
  };
  {
    // What the proxies saw is read once they have stopped.
    ScriptedHttpServer plainProxy(recordingProxy(plainSeen));
    ScriptedHttpServer secureProxy(recordingProxy(secureSeen));
    const ProxySettings proxies{.http = plainProxy.origin(), .https = secureProxy.origin()};
    auto plain = get({.url = "http://updates.invalid/x", .timeout = 10s, .proxies = proxies});
    ASSERT_TRUE(plain.result) << plain.result.error().text;
    EXPECT_EQ(plain.body, "via proxy");
    auto secure = get({.url = "https://updates.invalid/x", .timeout = 10s, .proxies = proxies});
    EXPECT_FALSE(secure.result);
  }
  EXPECT_THAT(plainSeen,
              testing::ElementsAre(testing::AnyOf("http://updates.invalid/x", "http://updates.invalid:80/x")));
  // Every attempt at the tunnel, however often the client tries.
  EXPECT_THAT(secureSeen, testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each("updates.invalid:443")));
}

TEST(ProxyAddress, CredentialsAreTakenApartFromTheAddressAndDecoded) {
  struct Case {
    std::string variable;
    ProxyAddress want;
  };
  for (const Case& c : std::vector<Case>{
           {"http://u:p%40ss@proxy:3128", {"http://proxy:3128", "proxy:3128", "u", "p@ss"}},
           {"proxy:3128", {"http://proxy:3128", "proxy:3128", std::nullopt, std::nullopt}},
           {"u:p%40ss@proxy:3128", {"http://proxy:3128", "proxy:3128", "u", "p@ss"}},
           {"HTTP://Proxy.Example:3128/",
            {"http://proxy.example:3128", "proxy.example:3128", std::nullopt, std::nullopt}},
           // The first colon ends the user; the last "@" ends the credentials.
           {"http://dom%5Cu%3Ax:a:b@c@proxy", {"http://proxy", "proxy", "dom\\u:x", "a:b@c"}},
           {"http://u:@proxy:3128", {"http://proxy:3128", "proxy:3128", "u", ""}},
           {"http://u@proxy:3128", {"http://proxy:3128", "proxy:3128", "u", std::nullopt}},
           {"socks5h://u:p@[::1]:1080", {"socks5h://[::1]:1080", "[::1]:1080", "u", "p"}},
           // An escape that does not decode is part of the password as written.
           {"http://u:100%@proxy:3128", {"http://proxy:3128", "proxy:3128", "u", "100%"}},
           // No URL: handed on for the exchange to fail on, without its credentials.
           {"http://u:s3cret@bad host:1", {"bad host:1", "bad host:1", std::nullopt, std::nullopt}},
           {"", {"", "", std::nullopt, std::nullopt}},
       }) {
    const ProxyAddress got = readProxyAddress(c.variable);
    EXPECT_EQ(got, c.want) << c.variable << " -> " << got.url << " " << got.server << " " << got.user.value_or("(none)")
                           << " " << got.password.value_or("(none)");
  }
}

// Through a proxy that takes user "u" with password "p@ss" and nothing else: the
// variable's credentials, however written, are accepted; wrong ones or none fail the
// exchange with one error that names the proxy and nothing of the credentials. Without
// credentials a Basic proxy cannot be answered at all: the Windows build's automatic
// logon speaks only NTLM and Negotiate.
void expectProxyAuthentication(const std::string& url) {
  test::AuthProxy proxy("Basic dTpwQHNz");
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  const bool tunnel = url.starts_with("https:");
  for (const std::string& variable :
       {"http://u:p%40ss@" + at, "u:p%40ss@" + at, "http://%75:p@ss@" + at, "http://u:p%40ss@" + at + "/"}) {
    SCOPED_TRACE(variable);
    auto accepted = get({.url = url, .timeout = 10s, .proxies = {.http = variable, .https = variable}});
    EXPECT_EQ(proxy.requests().back().authorization, "Basic dTpwQHNz");
    if (tunnel) {
      // The tunnel is let through; no server speaks TLS at its end.
      ASSERT_FALSE(accepted.result);
      EXPECT_THAT(accepted.result.error().text, testing::Not(testing::HasSubstr("407")));
      EXPECT_EQ(proxy.requests().back().target, "updates.invalid:443");
    } else {
      ASSERT_TRUE(accepted.result) << accepted.result.error().text;
      EXPECT_EQ(accepted.result->head.status, 200);
      EXPECT_EQ(accepted.body, "via proxy");
    }
  }
  for (const std::string& variable : {"http://u:wr%6Fng@" + at, "http://" + at, at}) {
    SCOPED_TRACE(variable);
    const std::size_t before = proxy.requests().size();
    auto refused = get({.url = url, .timeout = 10s, .proxies = {.http = variable, .https = variable}});
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().text, "Get \"" + url + "\": 代理服务器 " + at + " 拒绝了身份验证（407）");
    EXPECT_FALSE(refused.head) << "the proxy's refusal is not the server's answer";
    EXPECT_THAT(refused.body, testing::IsEmpty());
    // Answered once at most, not round after round with the same credentials (Wine's
    // WinHTTP itself repeats the client's answer once).
    EXPECT_THAT(proxy.requests().size() - before, testing::AllOf(testing::Ge(1u), testing::Le(3u)));
  }
}

TEST(HttpClient, AProxyIsGivenTheCredentialsOfItsVariable) { expectProxyAuthentication("http://updates.invalid/x"); }

TEST(HttpClient, ATunnelThroughAProxyIsGivenTheCredentialsAlike) {
#ifdef _WIN32
  // Windows reports a proxy's 407 to CONNECT as the response, as for plain http.
  GTEST_SKIP() << "Wine's WinHTTP goes on to TLS whatever the proxy answers to CONNECT";
#endif
  expectProxyAuthentication("https://updates.invalid/x");
}

TEST(Sha256, DigestOfPiecesEqualsTheKnownDigest) {
  Sha256 empty;
  EXPECT_EQ(empty.hexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  for (std::string_view p : {"a", "", "bc"}) pieces.update(p);
  EXPECT_EQ(pieces.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace hxd::platform
