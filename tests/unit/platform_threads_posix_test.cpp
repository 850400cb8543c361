// Thread names as process listings show them.
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/threads.hpp"

namespace hxd::platform {
namespace {

TEST(ThreadsPosix, ATaskThreadCarriesItsNameCutToWhatTheSystemTakes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  std::vector<Case> cases{
      {"hxd-watcher", "hxd-watcher"},
      {"hxd-cookie-mirror-long", "hxd-cookie-mirr"},  // 15 bytes is the most Linux keeps
  };
  for (const auto& c : cases) {
    char name[64] = {};
    startThread(c.name, [&name] { ::pthread_getname_np(::pthread_self(), name, sizeof name); }).join();
    EXPECT_EQ(std::string(name), c.shown);
  }
}

}  // namespace
}  // namespace hxd::platform
