// The update state's time text in the zone the process was started with: TZ is read
// by the C library, so each zone is a child process of its own rather than a change to
// the test's environment.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;

TEST(UpdateStateTime, CheckedAtIsInTheZoneOfTheProcess) {
  const std::string winter = "1735787045900";  // 2025-01-02 03:04:05.9 UTC
  const std::string summer = "1751425445000";  // 2025-07-02 03:04:05 UTC
  struct Case {
    std::string zone;
    std::string millis;
    std::string want;
  };
  const Case cases[] = {
      {"UTC0", winter, "2025-01-02T03:04:05Z"},
      {"CST-8", winter, "2025-01-02T11:04:05+08:00"},
      {"<-0330>3:30", winter, "2025-01-01T23:34:05-03:30"},
      {"<+0545>-5:45", winter, "2025-01-02T08:49:05+05:45"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2025-01-02T04:04:05+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2025-07-02T05:04:05+02:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("TZ=" + c.zone + " at " + c.millis);
    test::ChildProcess child(HXD_LOCAL_TIME, {c.millis}, {"TZ=" + c.zone});
    ASSERT_EQ(child.waitFor(10s), 0) << child.err();
    EXPECT_EQ(child.out(), c.want + "\n");
  }
}

}  // namespace
}  // namespace hxd::update
