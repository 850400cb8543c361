#include "browser/profile_preferences.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/read_all.hpp"
#include "support/temp_dir.hpp"

namespace hxd::browser {
namespace {
namespace bj = boost::json;

using test::readAll;

// The profile's preferences file below `dir`, written with `text` when there is one.
std::filesystem::path preferencesWith(const test::TempDir& dir, const std::optional<std::string>& text) {
  auto file = dir.path() / "profile" / "Default" / "Preferences";
  if (text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *text;
  }
  return file;
}

TEST(AllowThirdPartyCookies, AddsTheSettingOnlyWhereNoChoiceIsRecorded) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    std::optional<std::string> after;   // nullopt: file left byte for byte
  };
  const Case cases[] = {
      {"fresh profile", std::nullopt, R"({"profile":{"cookie_controls_mode":0}})"},
      {"other settings kept", R"({"browser":{"x":[1,"a"]},"profile":{"name":"P"}})",
       R"({"browser":{"x":[1,"a"]},"profile":{"name":"P","cookie_controls_mode":0}})"},
      {"no profile member", R"({"zoom":1})", R"({"zoom":1,"profile":{"cookie_controls_mode":0}})"},
      {"user's block kept", R"({"profile":{"cookie_controls_mode":1}})", std::nullopt},
      {"explicit allow kept", R"({"profile":{"cookie_controls_mode":0}})", std::nullopt},
      {"not JSON", "{\"profile\":", std::nullopt},
      {"not an object", "[1,2]", std::nullopt},
      {"profile not an object", R"({"profile":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto file = preferencesWith(dir, c.before);
    ASSERT_TRUE(allowThirdPartyCookies((dir.path() / "profile").string()));
    if (c.after) {
      EXPECT_EQ(bj::parse(readAll(file)), bj::parse(*c.after));
    } else {
      EXPECT_EQ(readAll(file), *c.before);
    }
  }
}

TEST(RefuseSiteDataOnPort, OneRefusalForTheCurrentPortAndNothingElseChanged) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string after;
  };
  const Case cases[] = {
      {"fresh profile", std::nullopt, R"({"profile":{"content_settings":{"exceptions":{"cookies":{
           "*:9333,*":{"setting":2}}}}}})"},
      {"an earlier port's refusal goes, the user's exceptions and settings stay",
       R"({"zoom":1,"profile":{"name":"P","cookie_controls_mode":0,"content_settings":{"exceptions":{
           "images":{"*:4444,*":{"setting":2}},
           "cookies":{"*:4444,*":{"setting":2},"https://a.example:443,*":{"setting":1},"*:12a,*":{"setting":2},
                      "*:,*":{"setting":2},"[*.]b.example:4444,*":{"setting":2}}}}}})",
       R"({"zoom":1,"profile":{"name":"P","cookie_controls_mode":0,"content_settings":{"exceptions":{
           "images":{"*:4444,*":{"setting":2}},
           "cookies":{"https://a.example:443,*":{"setting":1},"*:12a,*":{"setting":2},"*:,*":{"setting":2},
                      "[*.]b.example:4444,*":{"setting":2},"*:9333,*":{"setting":2}}}}}})"},
      {"the same port again", R"({"profile":{"content_settings":{"exceptions":{"cookies":{
           "*:9333,*":{"setting":2}}}}}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*:9333,*":{"setting":2}}}}}})"},
      {"not JSON", "{\"profile\":", R"({"profile":{"content_settings":{"exceptions":{"cookies":{
           "*:9333,*":{"setting":2}}}}}})"},
      {"members of other types", R"({"profile":{"content_settings":"x"}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*:9333,*":{"setting":2}}}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto file = preferencesWith(dir, c.before);
    ASSERT_TRUE(refuseSiteDataOnPort((dir.path() / "profile").string(), 9333));
    EXPECT_EQ(bj::parse(readAll(file)), bj::parse(c.after));
  }
}

TEST(ProfilePreferences, AnUnreadableFileIsAnErrorNamingIt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Default" / "Preferences");  // a directory, not a file
  for (auto done : {allowThirdPartyCookies(dir.str()), refuseSiteDataOnPort(dir.str(), 9333)}) {
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().text.find("Preferences"), std::string::npos) << done.error().text;
  }
}

}  // namespace
}  // namespace hxd::browser
