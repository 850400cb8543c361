/*
 * Checks how the updater finds releases: the base address, the parsing and ordering of version
 * names, the extraction of links from a listing page, and the fetching of listings and short texts
 * over HTTP. The pure functions are tested with tables and random pages, the rest against servers
 * on the loopback interface. listRemoteVersions brings the parts together, so the listing tests
 * rely on the link and ordering rules that the earlier tests fix one by one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <random>
#include <regex>

#include "support/loopback_http_server.hpp"
#include "support/scripted_http_server.hpp"
#include "update/release.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::textResponse;
using Versions = std::vector<std::string>;

TEST(UpdateBase, ConfiguredAddressTrimmedOrTheBuiltInAddress) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::string(defaultUpdateBase)},
      {"", std::string(defaultUpdateBase)},
      {" \t ", std::string(defaultUpdateBase)},
      {"http://127.0.0.1:9000/dl///", "http://127.0.0.1:9000/dl"},
      {"  https://mirror.example/cli/ \n", "https://mirror.example/cli"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) {
    // An unset variable reaches updateBase as empty text, so the first two rows make the same call
    // and differ only in the message.
    EXPECT_EQ(updateBase(c.env.value_or("")), c.want) << c.env.value_or("(unset)");
  }
  // Paths are joined to the base with a slash of their own, so a trailing one here would double
  // it.
  EXPECT_FALSE(defaultUpdateBase.ends_with("/"));
  EXPECT_TRUE(defaultUpdateBase.starts_with("https://"));
  EXPECT_TRUE(defaultUpdateBase.ends_with("/halvix/cli"));
}

TEST(ParseVersion, AcceptsNumbersJoinedByDotsOnly) {
  using N = std::vector<std::int64_t>;
  // The first row shows the steps together: outer spaces go, one lower-case v goes, and the text
  // from the first - or + on is ignored, which leaves 1, 2 and 3. At least two numbers are needed,
  // and each must fit 64 signed bits: 9223372036854775807 is the largest accepted.
  const std::pair<std::string, std::optional<N>> cases[] = {
      {" v1.2.3-beta+7 ", N{1, 2, 3}},
      {"01.002", N{1, 2}},
      {"1.2.3.4.5", N{1, 2, 3, 4, 5}},
      {"0.0.61", N{0, 0, 61}},
      {"1.2+build.5", N{1, 2}},
      {"9223372036854775807.0", N{9223372036854775807LL, 0}},
      {"9223372036854775808.0", std::nullopt},
      {"1", std::nullopt},
      {"dev", std::nullopt},
      {"V1.2", std::nullopt},
      {"vv1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1.x", std::nullopt},
      {"1. 2", std::nullopt},
      {"1.-2", std::nullopt},
      {"", std::nullopt},
      {"-1.2", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseVersion(text), want) << "'" << text << "'";
}

TEST(NewerThan, OrdersByNumbersWithMissingPositionsAsZero) {
  struct Case {
    std::string a, b;
    bool aNewer, bNewer;
  };
  // Two false flags mean a tie. A name without a version, such as dev, is below any that has one
  // and ties with another of its kind.
  const Case cases[] = {
      {"0.0.62", "0.0.61", true, false},    {"1.10", "1.9", true, false},     {"1.2", "1.2.0", false, false},
      {"1.2.3-rc1", "1.2.3", false, false}, {"v2.0", "1.99.99", true, false}, {"1.0.1", "1.0", true, false},
      {"0.0.61", "dev", true, false},       {"dev", "nightly", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newerThan(c.a, c.b), c.aNewer) << c.a << " over " << c.b;
    EXPECT_EQ(newerThan(c.b, c.a), c.bNewer) << c.b << " over " << c.a;
  }
}

TEST(VersionLinks, FindsWhatTheExpressionMatches) {
  // Short random pages over the characters that matter, compared with a regex engine
  // running the expression itself.
  const std::regex reference{std::string(versionLinkPattern)};
  const std::string alphabet = "href=\"/0.9ax <>";
  // A fixed seed gives the same 3000 pages on each run, so a mismatch can be reproduced.
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    std::size_t length = rng() % 60;
    while (page.size() < length) {
      // One draw in four adds the whole opening of a link; single characters alone would hardly
      // ever spell it, and the comparison would then be between empty lists.
      page += rng() % 4 == 0 ? std::string("href=\"") : std::string(1, alphabet[rng() % alphabet.size()]);
    }
    std::vector<std::string> want;
    for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) want.push_back((*it)[1]);
    ASSERT_EQ(findVersionLinks(page), want) << page;
  }

  // A name running over a megabyte is scanned in one pass, without deep recursion.
  std::string hostile = "href=\"1" + std::string(2 << 20, 'a') + "/\"";
  // Six characters of opening and two of closing are cut off, eight in all, leaving the digit and
  // the 2 MiB of letters as one name.
  EXPECT_EQ(findVersionLinks(hostile), Versions{hostile.substr(6, hostile.size() - 8)});
}

// Imitates a server's index page, with the link to the parent directory first, which must not be
// taken for a version.
std::string listing(const Versions& hrefs) {
  std::string page = "<html><head><title>Index of /cli/linux/</title></head><body><pre>\n";
  page += "<a href=\"../\">../</a>\n";
  for (const auto& h : hrefs) page += "<a href=\"" + h + "\">" + h + "</a>   01-Jan-2025 10:00   -\n";
  return page + "</pre></body></html>\n";
}

class ReleaseListing : public ::testing::Test {
 protected:
  // Pages are looked up by the exact request target, slash at the end included, when a request
  // arrives; a test fills the map before it asks for a listing.
  LoopbackHttpServer server{[this](const test::HttpRequest& req) {
    std::string target(req.target());
    if (auto it = pages.find(target); it != pages.end()) return textResponse(200, "text/html", it->second);
    return textResponse(404, "text/plain", "404 page not found");
  }};
  std::map<std::string, std::string> pages;
  std::string base() const { return server.origin() + "/cli"; }
};

TEST_F(ReleaseListing, NewestFirstAmongVersionDirectories) {
  pages["/cli/linux/"] = listing({"0.0.60/", "0.0.62/", "0.0.61/", "v0.0.63/", "latest/", "0.0.61.zip", "0.0.59/x",
                                  "/0.0.70/", "https://elsewhere.example/0.0.80/", "0.0.9/", "1.0/", "0.0.61/", "2/"});
  auto got = listRemoteVersions(base(), "linux");
  ASSERT_TRUE(got) << got.error().text;
  // Only relative links made of one directory name that starts with a digit and parses as a
  // version remain, so v0.0.63/, 2/ and the absolute addresses drop out. A name listed twice is
  // kept twice, and 0.0.9 comes after 0.0.60 because positions compare as numbers.
  EXPECT_EQ(*got, (Versions{"1.0", "0.0.62", "0.0.61", "0.0.61", "0.0.60", "0.0.9"}));
}

TEST_F(ReleaseListing, PreReleaseRanksWithItsRelease) {
  pages["/cli/linux/"] = listing({"0.0.61/", "0.0.62-rc1/", "0.0.62/", "0.0.60/"});
  auto got = listRemoteVersions(base(), "linux");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  // The two names tie in the ordering, so either may come first; only their place ahead of the
  // older ones is fixed.
  EXPECT_THAT((Versions{(*got)[0], (*got)[1]}), ::testing::UnorderedElementsAre("0.0.62", "0.0.62-rc1"));
  EXPECT_EQ((Versions{(*got)[2], (*got)[3]}), (Versions{"0.0.61", "0.0.60"}));
}

TEST_F(ReleaseListing, OnlyTheFirstMebibyteIsRead) {
  std::string page = listing({"0.0.1/"});
  const std::string straddling = "<a href=\"0.0.2/\">";
  // The filler ends 8 bytes before the limit, so just the first 8 characters of the link, up to
  // its equals sign, are read. The cut is no error: what came before it still counts.
  page += std::string(listingLimit - page.size() - 8, ' ') + straddling;  // cut inside the link
  page += listing({"0.0.3/"});
  pages["/cli/linux/"] = page;
  auto got = listRemoteVersions(base(), "linux");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, Versions{"0.0.1"});
}

TEST_F(ReleaseListing, FailuresAndTheirTexts) {
  pages["/cli/linux/"] = listing({"latest/", "v1.0/", "notes.txt"});
  pages["/cli/empty/"] = "";
  struct Case {
    std::string base, platform, want;
  };
  // A page without any version and an empty page give the same text; a missing one reports its
  // status instead.
  const Case cases[] = {
      {base(), "linux", "版本目录为空或格式不符"},
      {base(), "empty", "版本目录为空或格式不符"},
      {base(), "windows", "版本目录拉取失败：HTTP 404"},
  };
  for (const auto& c : cases) {
    auto got = listRemoteVersions(c.base, c.platform);
    ASSERT_FALSE(got) << c.platform;
    EXPECT_EQ(got.error().text, c.want) << c.platform;
  }
}

TEST(ReleaseTransport, ErrorsComeBackUnchanged) {
  int port;
  {
    // Binding to port 0 yields a free port, and leaving this block closes it again, so the request
    // that follows finds nobody listening.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/cli";
  auto listed = listRemoteVersions(base, "linux");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().text.starts_with("Get \"" + base + "/linux/\": ")) << listed.error().text;

  // Takes the request but never answers, so only the 300 ms limit given to fetchText ends the
  // wait.
  test::ScriptedHttpServer silent([](test::ScriptedHttpServer::Exchange& ex) { ex.waitForPeerClose(); });
  auto slow = fetchText(silent.origin() + "/x.sha256", 300ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text.starts_with("Get \"")) << slow.error().text;
}

TEST(FetchText, TrimmedAndCutAtFourKilobytes) {
  LoopbackHttpServer server([](const test::HttpRequest& req) {
    if (req.target() == "/sum") return textResponse(200, "text/plain", "  ABCDEF  app\r\n\n");
    if (req.target() == "/big") return textResponse(200, "text/plain", std::string(10000, 'a'));
    return textResponse(404, "text/plain", "missing");
  });
  EXPECT_EQ(fetchText(server.origin() + "/sum"), "ABCDEF  app");
  // A longer body is shortened to the limit and still counts as a success.
  EXPECT_EQ(fetchText(server.origin() + "/big"), std::string(textLimit, 'a'));
  auto missing = fetchText(server.origin() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "HTTP 404");
}

}  // namespace
}  // namespace hxd::update
