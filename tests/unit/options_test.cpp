/*
 * Checks how command-line arguments become an Options value and how its two port settings are then
 * resolved. The first two tests go through parseOptions and look at its outcome, message, usage
 * text and parsed fields. The other two bypass the parser and set one field of Options by hand, so
 * the range rules are tested apart from flag syntax: the fields hold any long long, and
 * settingsPort and debugPortOption refuse what is no usable port.
 */
#include <gtest/gtest.h>

#include <climits>

#include "launcher/options.hpp"
#include "launcher/startup_values.hpp"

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
  // One dash and two mean the same, and a value follows "=" or is the next argument. A boolean
  // takes a value only through "=": in "-auto reset -port 1" the word "reset" is not -auto's value
  // but a non-flag that ends parsing, so port stays 0.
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
    // Help and error rows carry filler in the remaining columns, which is never compared.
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

// The service tries 20 ports from the first; a first port near the integer limit once
// overflowed that count.
TEST(SettingsPort, OptionThenEnvironmentThenDefaultWithinThePortRange) {
  // The upper bound leaves room for the 20 tries: 65515 + 20 = 65535, still a valid port number.
  const std::string envProblem = "环境变量 HALVIX_DESKTOP_CONF_PORT 无效（%s）: 端口须在 1 到 65515 之间，改用 17700\n";
  struct Case {
    long long option;
    // Unset and empty both reach settingsPort as "", so they must give the same result; they
    // differ only in the trace label.
    std::optional<std::string> env;
    std::optional<int> port;  // nullopt: refused
    std::string message;      // the error's text, or what standard error shows
  };
  // A nonzero option wins outright: {1, "abc"} yields 1 with no complaint about the variable. A
  // bad variable falls back to 17700 with a warning, but a bad option is refused, even when the
  // variable holds a usable port, as in {-1, "18000"}.
  const std::vector<Case> cases = {
      {0, std::nullopt, 17700, ""},
      {0, "", 17700, ""},
      {0, "18000", 18000, ""},
      {0, "1", 1, ""},
      {0, "65515", 65515, ""},
      {0, "65516", 17700, "65516"},
      {0, "2147483647", 17700, "2147483647"},
      {0, "99999999999999999999", 17700, "99999999999999999999"},
      {0, "0", 17700, "0"},
      {0, "-3", 17700, "-3"},
      {0, "abc", 17700, "abc"},
      {0, "18000x", 17700, "18000x"},
      {0, " 18000", 17700, " 18000"},
      {18000, "19000", 18000, ""},
      {1, "abc", 1, ""},
      {65515, std::nullopt, 65515, ""},
      {65516, std::nullopt, std::nullopt, "-conf-port 无效: 端口须在 1 到 65515 之间（收到 65516）"},
      {-1, "18000", std::nullopt, "-conf-port 无效: 端口须在 1 到 65515 之间（收到 -1）"},
      {INT_MAX, std::nullopt, std::nullopt, "-conf-port 无效: 端口须在 1 到 65515 之间（收到 2147483647）"},
      {LLONG_MAX, std::nullopt, std::nullopt, "-conf-port 无效: 端口须在 1 到 65515 之间（收到 9223372036854775807）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.option) + " / " + c.env.value_or("(unset)"));
    Options options;
    options.confPort = c.option;
    // googletest allows one stderr capture at a time, so it is closed right after the call, before
    // an assertion can leave the function.
    testing::internal::CaptureStderr();
    auto port = settingsPort(options, c.env.value_or(""));
    std::string err = testing::internal::GetCapturedStderr();
    if (!c.port) {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error().text, c.message);
      EXPECT_EQ(err, "");
      continue;
    }
    ASSERT_TRUE(port) << port.error().text;
    EXPECT_EQ(*port, *c.port);
    // For an accepted port, message is the rejected variable text to put in place of "%s", or
    // empty when nothing may be printed.
    std::string wantErr = c.message.empty() ? "" : envProblem;
    if (auto at = wantErr.find("%s"); at != std::string::npos) wantErr.replace(at, 2, c.message);
    EXPECT_EQ(err, wantErr);
  }
}

TEST(DebugPortOption, OnlyAPortIsTakenAndZeroLeavesTheChoiceToTheClient) {
  const struct {
    long long option;
    // The two levels differ: an empty outer optional is a refusal, while an outer one holding an
    // empty inner one is success with no port chosen, as for option 0.
    std::optional<std::optional<int>> port;  // nullopt: an error
  } cases[] = {
      {0, std::optional<int>{}}, {1, 1}, {9222, 9222}, {65535, 65535},
      {65536, std::nullopt},     {-1, std::nullopt}, {LLONG_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Options options;
    options.port = c.option;
    auto port = debugPortOption(options);
    if (!c.port) {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error().text, "-port 无效: 端口须在 1 到 65535 之间（收到 " + std::to_string(c.option) + "）");
      continue;
    }
    ASSERT_TRUE(port) << port.error().text;
    EXPECT_EQ(*port, *c.port);
  }
}

}  // namespace
}  // namespace hxd::launcher
