/*
 * Checks the edits made to a browser profile's preferences before the browser starts. Two
 * functions change a parsed JSON object in memory, one adding a cookie setting and the other a
 * refusal for one port, and a third reads the file, applies them and writes it back. The cases are
 * tables of text before and after, compared as parsed JSON, so spacing and member order do not
 * count. Tests that touch the disk use a temporary directory of their own.
 */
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
  // The path is returned whether or not a file is written. Without text not even the parent
  // directories are made, so the code under test has to create them.
  auto file = dir.path() / "profile" / "Default" / "Preferences";
  if (text) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before the path is returned.
    std::ofstream(file, std::ios::binary) << *text;
  }
  return file;
}

TEST(AllowThirdPartyCookies, AddsTheSettingOnlyWhereNoChoiceIsRecorded) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nullopt: left as it was
  };
  // Any recorded mode counts as a choice, 0 as much as 1. A `profile` that is not an object is
  // left alone too, since the setting has nowhere to go without replacing it.
  const Case cases[] = {
      {"fresh profile", "{}", R"({"profile":{"cookie_controls_mode":0}})"},
      {"other settings kept", R"({"browser":{"x":[1,"a"]},"profile":{"name":"P"}})",
       R"({"browser":{"x":[1,"a"]},"profile":{"name":"P","cookie_controls_mode":0}})"},
      {"no profile member", R"({"zoom":1})", R"({"zoom":1,"profile":{"cookie_controls_mode":0}})"},
      {"user's block kept", R"({"profile":{"cookie_controls_mode":1}})", std::nullopt},
      {"explicit allow kept", R"({"profile":{"cookie_controls_mode":0}})", std::nullopt},
      {"profile not an object", R"({"profile":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bj::object prefs = bj::parse(c.before).as_object();
    // The return value says whether the object was changed; where it was not, the next check
    // compares with the text before.
    EXPECT_EQ(allowThirdPartyCookies(prefs), c.after.has_value());
    EXPECT_EQ(prefs, bj::parse(c.after.value_or(c.before)));
  }
}

TEST(RefuseSiteDataOnPort, OneRefusalForTheCurrentPortAndNothingElseChanged) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Only a cookies key made of "*:", digits and ",*" counts as an earlier refusal: 4444 goes,
  // while "12a", an empty port, a host pattern and the same key under images stay. Unlike the edit
  // above, this one replaces a member of the wrong type with an object.
  const Case cases[] = {
      {"fresh profile", "{}", R"({"profile":{"content_settings":{"exceptions":{"cookies":{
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
      {"members of other types", R"({"profile":{"content_settings":"x"}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*:9333,*":{"setting":2}}}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bj::object prefs = bj::parse(c.before).as_object();
    refuseSiteDataOnPort(prefs, 9333);
    EXPECT_EQ(prefs, bj::parse(c.after));
  }
}

// One read and one write of the file before the browser starts, both edits in it.
TEST(PreparePreferences, OneWriteWithBothEditsAndTheRefusalAloneInPlaceOfAnythingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    // Port 0 stands for no port known yet: the cookie setting is written and no refusal is.
    int port;
    std::string after;
  };
  const std::string both =
      R"({"profile":{"cookie_controls_mode":0,"content_settings":{"exceptions":{"cookies":{"*:9333,*":{"setting":2}}}}}})";
  // Unusable content is not treated like a missing file: the refusal is written, but the cookie
  // setting is not added, because what the user had chosen cannot be read.
  const std::string refusalAlone =
      R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*:9333,*":{"setting":2}}}}}})";
  const Case cases[] = {
      {"fresh profile", std::nullopt, 9333, both},
      {"user's block kept", R"({"profile":{"cookie_controls_mode":1}})", 9333,
       R"({"profile":{"cookie_controls_mode":1,"content_settings":{"exceptions":{"cookies":{
           "*:9333,*":{"setting":2}}}}}})"},
      {"not JSON", "{\"profile\":", 9333, refusalAlone},
      {"not an object", "[1,2]", 9333, refusalAlone},
      {"profile not an object", R"({"profile":"x"})", 9333, refusalAlone},
      {"no port yet", std::nullopt, 0, R"({"profile":{"cookie_controls_mode":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto file = preferencesWith(dir, c.before);
    // The function gets the profile directory and finds Default/Preferences below it by itself.
    ASSERT_TRUE(preparePreferences((dir.path() / "profile").string(), c.port));
    EXPECT_EQ(bj::parse(readAll(file)), bj::parse(c.after));
  }
}

TEST(PreparePreferences, AnUnreadableFileIsAnErrorNamingIt) {
  test::TempDir dir;
  // Permission bits would not stop a test run as root, but a directory cannot be read as a file by
  // anyone.
  std::filesystem::create_directories(dir.path() / "Default" / "Preferences");  // a directory, not a file
  auto done = preparePreferences(dir.str(), 9333);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text.find("Preferences"), std::string::npos) << done.error().text;
}

}  // namespace
}  // namespace hxd::browser
