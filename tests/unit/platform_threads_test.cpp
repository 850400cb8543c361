// Threads started through the one helper: what escapes their body is reported, not lost.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/threads.hpp"

namespace hxd::platform {
namespace {

TEST(Threads, WhatEscapesATaskIsReportedUnderItsName) {
  struct Case {
    std::function<void()> body;
    std::string report;
  };
  std::vector<Case> cases{
      {[] {}, ""},
      {[] { throw std::runtime_error("boom"); }, "内部任务 hxd-test 出错: boom\n"},
      {[] { throw 42; }, "内部任务 hxd-test 出错: 未知异常\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    startThread("hxd-test", c.body).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);

    testing::internal::CaptureStderr();
    EXPECT_EQ(runReporting("hxd-test", c.body), c.report.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
  }
}

}  // namespace
}  // namespace hxd::platform
