#include <gtest/gtest.h>

#include "settings/server_address.hpp"
#include "settings/server_conf.hpp"

namespace hxd::settings {
namespace {

constexpr std::string_view notHttp = "地址须为 http/https URL，例如 https://desk.example.com";

struct NormalizeCase {
  std::string typed;
  std::string want;  // the address, or the error text
  bool ok = true;
};

TEST(NormalizeTargetURL, Table) {
  const std::vector<NormalizeCase> cases = {
      // A scheme is added only for this machine's own names, matched exactly.
      {"localhost:8081", "http://localhost:8081"},
      {"127.0.0.1", "http://127.0.0.1"},
      {"127.0.0.1:8081/desk", "http://127.0.0.1:8081/desk"},
      {"[::1]", "http://[::1]"},
      {"[::1]:8081", "http://[::1]:8081"},
      {"[::1]/desk", "http://[::1]/desk"},
      {"10.0.0.5:8081", "https://10.0.0.5:8081"},
      {"LOCALHOST:8081", "https://localhost:8081"},
      {"localhost.example.com", "https://localhost.example.com"},
      {"desk.example.com/127.0.0.1", "https://desk.example.com/127.0.0.1"},
      // An explicit scheme is never replaced; only its case changes.
      {"http://10.0.0.5:8081", "http://10.0.0.5:8081"},
      {"HTTP://10.0.0.5", "http://10.0.0.5"},
      // Host and port as the browser writes them, or the origin would never match its pages.
      {"HtTpS://Desk.Example.com/A?B=C", "https://desk.example.com/A?B=C"},
      {"http://[::ABCD]:80/", "http://[::abcd]/"},
      {"https://h:443", "https://h"},
      {"https://h:/x", "https://h/x"},
      {"http://h:443", "http://h:443"},
      // The host as the browser reads it: a name that begins with 127. is no loopback name.
      {"127.0.0.1.nip.io:8080", "https://127.0.0.1.nip.io:8080"},
      {"http://127.0.0.1.nip.io:8080/desk", "http://127.0.0.1.nip.io:8080/desk"},
      {"http://0x7f.1:0081/", "http://127.0.0.1:81/"},
      {"127.1:8081", "http://127.0.0.1:8081"},
      // Blanks go, slashes stay as typed, the fragment goes.
      {" \t http://127.0.0.1:8081/ \n", "http://127.0.0.1:8081/"},
      {"\u3000 127.0.0.1:8081\u3000\u3000", "http://127.0.0.1:8081"},
      {"http://10.0.0.5", "http://10.0.0.5"},
      {"http://10.0.0.5/a/", "http://10.0.0.5/a/"},
      {"http://10.0.0.5/#top", "http://10.0.0.5/"},
      {"http://10.0.0.5?#", "http://10.0.0.5?"},
      // User information, port and query as written; the path escaped where it must be.
      {"http://User:Pw@10.0.0.5:99/p?a=1&b=%2F", "http://User:Pw@10.0.0.5:99/p?a=1&b=%2F"},
      {"desk.example.com/my files/a b?q=x y", "https://desk.example.com/my%20files/a%20b?q=x%20y"},
      {"http://h/a%20b/%7e", "http://h/a%20b/%7e"},
      {"http://h/桌面", "http://h/%E6%A1%8C%E9%9D%A2"},
      {"http://h/a[1]", "http://h/a%5B1%5D"},
      // Errors.
      {"", "地址不能为空", false},
      {" \t\r\n", "地址不能为空", false},
      {"\u3000 \u3000", "地址不能为空", false},
      {"http://", "缺少主机名", false},
      {"http:///desk", "缺少主机名", false},
      {"ftp://10.0.0.5", std::string(notHttp), false},
      {"javascript://h/alert(1)", std::string(notHttp), false},
      {"http://bad host/", std::string(notHttp), false},
      {"http://h/100%", std::string(notHttp), false},
      {"http://h:port/", std::string(notHttp), false},
      {"::1", std::string(notHttp), false},  // unbracketed IPv6 is no valid authority
      {"http://1.2.3.4.5/", std::string(notHttp), false},
  };
  for (const auto& c : cases) {
    auto got = normalizeTargetURL(c.typed);
    if (c.ok) {
      ASSERT_TRUE(got) << c.typed << " -> " << got.error().text;
      EXPECT_EQ(*got, c.want) << c.typed;
    } else {
      ASSERT_FALSE(got) << c.typed << " -> " << *got;
      EXPECT_EQ(got.error().text, c.want) << c.typed;
    }
  }
}

TEST(NormalizeTargetURL, LengthCountsTheAddedScheme) {
  const std::string prefix = "https://";
  std::string host = "h.example.com/";
  std::string fits = host + std::string(2048 - prefix.size() - host.size(), 'a');
  auto ok = normalizeTargetURL(fits);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2048u);

  auto tooLong = normalizeTargetURL(fits + "a");  // 2041 bytes typed, 2049 with the scheme
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text, "地址过长");
  // The limit holds after escaping too: an address that escaping takes past it would be
  // refused when read back from config.json at the next start.
  auto grown = normalizeTargetURL("http://h/" + std::string(679, ' ') + "x");  // 2047 bytes escaped
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), 2047u);
  EXPECT_EQ(normalizeTargetURL(*grown).value_or(""), *grown);
  auto tooLongEscaped = normalizeTargetURL("http://h/" + std::string(680, ' ') + "x");  // 2050 bytes escaped
  ASSERT_FALSE(tooLongEscaped);
  EXPECT_EQ(tooLongEscaped.error().text, "地址过长");
}

TEST(OriginHostAndPort, Table) {
  struct Case {
    std::string address, origin, host;
    int port;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8081/desk?x=1#f", "http://127.0.0.1:8081", "127.0.0.1", 8081},
      {"https://a.b.c", "https://a.b.c", "a.b.c", 0},
      {"http://[::1]:8081/", "http://[::1]:8081", "::1", 8081},
      {"https://u:p@desk.example.com:8443/x", "https://desk.example.com:8443", "desk.example.com", 8443},
      {"http://1.2.3.4.example:8080/x", "http://1.2.3.4.example:8080", "1.2.3.4.example", 8080},
      {"HTTP://[::FFFF:7F00:1]:80/", "http://[::ffff:7f00:1]", "::ffff:7f00:1", 80},
      {"http://", "", "", 0},
      {"10.0.0.5:8081", "", "", 0},
      {"not a url", "", "", 0},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(originOf(c.address), c.origin) << c.address;
    EXPECT_EQ(hostOf(c.address), c.host) << c.address;
    EXPECT_EQ(portOf(c.address), c.port) << c.address;
  }
}

TEST(ServerConf, CoversHost) {
  serverConf named("unused", {}, "https://a.b.c/desk");
  for (std::string_view d : {"a.b.c", "b.c", "c"}) EXPECT_TRUE(named.CoversHost(d)) << d;
  for (std::string_view d : {"x.b.c", "bc", ".b.c", "", "B.C", "a.b.c.d"}) EXPECT_FALSE(named.CoversHost(d)) << d;

  serverConf byAddress("unused", {}, "http://10.0.0.5:8081");
  EXPECT_TRUE(byAddress.CoversHost("10.0.0.5"));
  EXPECT_FALSE(byAddress.CoversHost("10.0.0.5:8081"));

  serverConf none("unused", {}, "");
  EXPECT_FALSE(none.CoversHost("c"));
  EXPECT_EQ(none.Origin(), "");
}

}  // namespace
}  // namespace hxd::settings
