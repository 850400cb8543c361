#include <gtest/gtest.h>

#include "util/url_parts.hpp"

namespace hxd::util {
namespace {

struct HostCase {
  const char* url;
  const char* host;
  HostKind kind;
  int port;
  const char* origin;
};

TEST(ReadUrl, HostPortAndOriginAsTheBrowserReadsThem) {
  const HostCase cases[] = {
      // A host that begins with an IPv4 address and goes on is a name (boostorg/url#755).
      {"http://1.2.3.4.example/x", "1.2.3.4.example", HostKind::name, 80, "http://1.2.3.4.example"},
      {"http://127.0.0.1.nip.io:8080/", "127.0.0.1.nip.io", HostKind::name, 8080, "http://127.0.0.1.nip.io:8080"},
      {"ws://1.2.3.4.x:9222/devtools", "1.2.3.4.x", HostKind::name, 9222, "ws://1.2.3.4.x:9222"},
      {"http://1.2.3.4.example", "1.2.3.4.example", HostKind::name, 80, "http://1.2.3.4.example"},
      {"http://0xg/", "0xg", HostKind::name, 80, "http://0xg"},  // not a number, so not an address
      // An address in any form the browser takes, written back in dotted decimal.
      {"http://1.2.3.4/", "1.2.3.4", HostKind::ipv4, 80, "http://1.2.3.4"},
      {"http://0x7f.1/", "127.0.0.1", HostKind::ipv4, 80, "http://127.0.0.1"},
      {"http://127.1:8081", "127.0.0.1", HostKind::ipv4, 8081, "http://127.0.0.1:8081"},
      {"http://0300.0250.1.1/", "192.168.1.1", HostKind::ipv4, 80, "http://192.168.1.1"},
      {"http://4294967295/", "255.255.255.255", HostKind::ipv4, 80, "http://255.255.255.255"},
      {"http://0x/", "0.0.0.0", HostKind::ipv4, 80, "http://0.0.0.0"},
      // A trailing dot leaves an address; a name keeps it.
      {"http://1.2.3.4./", "1.2.3.4", HostKind::ipv4, 80, "http://1.2.3.4"},
      {"http://example.com./", "example.com.", HostKind::name, 80, "http://example.com."},
      // Scheme and name in lower case, escapes decoded; a default or empty port named by none.
      {"HTTP://A.Example:80/", "a.example", HostKind::name, 80, "http://a.example"},
      {"http://%41.example/", "a.example", HostKind::name, 80, "http://a.example"},
      {"https://h:443/", "h", HostKind::name, 443, "https://h"},
      {"http://h:443/", "h", HostKind::name, 443, "http://h:443"},
      {"https://h:/x", "h", HostKind::name, 443, "https://h"},
      {"http://h:0080/", "h", HostKind::name, 80, "http://h"},
      {"wss://h/", "h", HostKind::name, 443, "wss://h"},
      {"ws://h", "h", HostKind::name, 80, "ws://h"},
      // User information never names the host, whatever it looks like; the last "@" ends it.
      {"http://a.example@b.example/", "b.example", HostKind::name, 80, "http://b.example"},
      {"http://127.0.0.1:8081@evil.test/", "evil.test", HostKind::name, 80, "http://evil.test"},
      {"http://[::1]:9222@evil.test/", "evil.test", HostKind::name, 80, "http://evil.test"},
      {"http://a@b@c.example:81/", "c.example", HostKind::name, 81, "http://c.example:81"},
      // IPv6 in the browser's shortest form: no dotted tail, the first longest zero run.
      {"ws://[::1]:9222/x", "[::1]", HostKind::ipv6, 9222, "ws://[::1]:9222"},
      {"http://[::ABCD]:80/", "[::abcd]", HostKind::ipv6, 80, "http://[::abcd]"},
      {"http://[0:0::FFFF:127.0.0.1]/", "[::ffff:7f00:1]", HostKind::ipv6, 80, "http://[::ffff:7f00:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", HostKind::ipv6, 80, "http://[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]", HostKind::ipv6, 80, "http://[1::2:0:0:3:4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = readUrl(c.url);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->hostKind, c.kind);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->origin, c.origin);
  }
}

TEST(ReadUrl, RefusesWhatTheBrowserWouldReadOtherwiseOrNotAtAll) {
  const char* cases[] = {
      // Hosts that end in a number are addresses, and these are invalid ones.
      "http://1.2.3.4.5/",
      "http://example.1/",
      "http://1.256.1.1/",
      "http://1.16777216/",
      "http://4294967296/",
      "http://09/",
      // Ports: digits only, at most 65535.
      "http://1.2.3.4:80.example/",
      "http://h:80x/",
      "http://h:65536/",
      "http://h:port/",
      "http://::1/",
      // Hosts the browser would refuse, map or take from elsewhere.
      "http://a b/",
      "http://a\\b/",
      "http://a.example\\@b.example/",
      "http://%2f/",
      "http://a%zz/",
      "http://%e4%b8%ad.example/",
      "http://a{b/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[v1.x]/",
      "http://[::1%25eth0]/",
      // No URL with an authority.
      "example.com/x",
      "//h/",
      "http:h",
      "1http://h/",
      "",
      " http://h/",
      "http://h/\x01",
      "http://h/\xc3\xa9",
  };
  for (const char* url : cases) EXPECT_FALSE(readUrl(url)) << url;

  for (const char* url : {"http://", "http:///x", "http://:80/", "http://u@/", "ws://?q"}) {
    auto got = readUrl(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().text, urlWithoutHost) << url;
  }
}

TEST(ReadUrl, KeepsTheRestAsWritten) {
  auto u = readUrl("http://U:P@Host.Example:0080/a/./b?x=Y&c={d}|e#Z?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->userinfo, "U:P");
  EXPECT_EQ(u->hostText, "Host.Example");
  EXPECT_EQ(u->portText, "0080");
  EXPECT_EQ(u->authority(), "U:P@Host.Example:0080");
  EXPECT_EQ(u->hostAndPort(), "host.example");
  EXPECT_EQ(u->path, "/a/./b");
  EXPECT_EQ(u->query, "x=Y&c={d}|e");  // the browser leaves these raw in a query
  EXPECT_EQ(u->fragment, "Z?#");
  EXPECT_EQ(u->target(), "/a/./b?x=Y&c={d}|e");

  auto bare = readUrl("ws://[::1]:9222?q");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->hostAddress(), "::1");
  EXPECT_EQ(bare->hostAndPort(), "[::1]:9222");
  EXPECT_EQ(bare->path, "");
  EXPECT_EQ(bare->target(), "/?q");
  EXPECT_FALSE(bare->fragment);

  auto emptyPort = readUrl("http://@h:#");
  ASSERT_TRUE(emptyPort);
  EXPECT_EQ(emptyPort->userinfo, "");
  EXPECT_EQ(emptyPort->portText, "");
  EXPECT_FALSE(emptyPort->portWritten());
  EXPECT_EQ(emptyPort->fragment, "");
  EXPECT_EQ(emptyPort->authority(), "@h:");
}

}  // namespace
}  // namespace hxd::util
