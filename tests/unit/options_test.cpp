#include <gtest/gtest.h>

#include "launcher/options.hpp"

namespace hxd::launcher {
namespace {
using Outcome = util::FlagSet::Outcome;

TEST(Options, FlagConventions) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string url;
    bool autoConnect;
    long long port;
    long long confPort;
  };
  std::vector<Case> cases{
      {{}, Outcome::parsed, "", false, 0, 0},
      {{"-url", "http://a"}, Outcome::parsed, "http://a", false, 0, 0},
      {{"--url=http://a"}, Outcome::parsed, "http://a", false, 0, 0},
      {{"-url=", "-auto"}, Outcome::parsed, "", true, 0, 0},
      {{"--auto", "-port", "9222", "--conf-port=18000"}, Outcome::parsed, "", true, 9222, 18000},
      {{"-auto", "reset", "-port", "1"}, Outcome::parsed, "", true, 0, 0},  // stops at the first non-flag
      {{"-auto=false"}, Outcome::parsed, "", false, 0, 0},
      {{"--", "-auto"}, Outcome::parsed, "", false, 0, 0},
      {{"-h"}, Outcome::help, "", false, 0, 0},
      {{"--help"}, Outcome::help, "", false, 0, 0},
      {{"-port", "abc"}, Outcome::error, "", false, 0, 0},
      {{"-url"}, Outcome::error, "", false, 0, 0},
      {{"-nope"}, Outcome::error, "", false, 0, 0},
      {{"---url=x"}, Outcome::error, "", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto r = parseOptions(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    if (c.outcome != Outcome::parsed) continue;
    EXPECT_EQ(r.options.url, c.url);
    EXPECT_EQ(r.options.autoConnect, c.autoConnect);
    EXPECT_EQ(r.options.port, c.port);
    EXPECT_EQ(r.options.confPort, c.confPort);
  }
}

TEST(Options, ErrorsNameTheFlagAndTheListingHasEveryHelpText) {
  auto r = parseOptions({"-nope"});
  EXPECT_EQ(r.message, "flag provided but not defined: -nope");
  EXPECT_EQ(parseOptions({"-port", "x"}).message, "invalid value \"x\" for flag -port: parse error");
  EXPECT_EQ(parseOptions({"-chrome"}).message, "flag needs an argument: -chrome");
  for (const char* line : {"  -auto\n", "  -chrome string\n", "  -conf-port int\n", "  -port int\n", "  -profile string\n",
                           "  -url string\n", "  -version\n", "打印版本号并退出"}) {
    EXPECT_NE(r.usage.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace hxd::launcher
