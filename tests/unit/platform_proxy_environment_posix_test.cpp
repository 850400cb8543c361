// Which proxy variables an update exchange heeds, as libcurl itself would read them.
#include <gtest/gtest.h>

#include <string>

#include "platform/http_client.hpp"
#include "support/proxy_environment.hpp"

namespace hxd::platform {
namespace {

TEST(ProxiesFrom, VariablesAreReadAsLibcurlReadsThem) {
  const ProxyCase cases[] = {
      {"nothing set", {}, {}},
      {"each scheme its own",
       {{"http_proxy", "p1:3128"}, {"https_proxy", "p2:3128"}, {"no_proxy", ".corp"}},
       {.http = "p1:3128", .https = "p2:3128", .noProxy = ".corp"}},
      // HTTP_PROXY can be a request header under CGI: only https has an upper-case form.
      {"upper case", {{"HTTP_PROXY", "p1"}, {"HTTPS_PROXY", "p2"}, {"NO_PROXY", "*"}},
       {.http = "", .https = "p2", .noProxy = "*"}},
      {"all_proxy covers both", {{"ALL_PROXY", "pa"}}, {.http = "pa", .https = "pa"}},
      {"a scheme's own wins over all_proxy", {{"all_proxy", "pa"}, {"https_proxy", "p2"}},
       {.http = "pa", .https = "p2"}},
      {"lower case first", {{"https_proxy", "lower"}, {"HTTPS_PROXY", "upper"}, {"no_proxy", "a"}, {"NO_PROXY", "b"}},
       {.https = "lower", .noProxy = "a"}},
      // Set to nothing counts as unset: the search goes on, as with libcurl.
      {"set to nothing", {{"https_proxy", ""}, {"all_proxy", "pa"}, {"no_proxy", ""}, {"NO_PROXY", "x"}},
       {.http = "pa", .https = "pa", .noProxy = "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proxiesIn(c.env), c.want);
  }
}

}  // namespace
}  // namespace hxd::platform
