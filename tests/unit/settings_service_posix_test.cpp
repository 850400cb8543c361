#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "settings/settings_service.hpp"
#include "support/temp_dir.hpp"

// Whether a sanitizer's runtime runs beside the tests: GCC says so by macros, clang by
// __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HXD_UNDER_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HXD_UNDER_SANITIZER
#endif
#endif

namespace hxd::settings {
namespace {
namespace net = boost::asio;

// Descriptors this process may open from now on, the rest of the process included.
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &before_); }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  void allowMore(rlim_t count) {
    int probe = ::open("/dev/null", O_RDONLY);
    ::close(probe);
    rlimit now = before_;
    now.rlim_cur = static_cast<rlim_t>(probe) + count;
    ::setrlimit(RLIMIT_NOFILE, &now);
  }
  void lift() { ::setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

// Ports in use are the failure with its own message; when no socket can be made (here:
// no descriptor left once the service's event loop has its own), the message names that
// cause instead of blaming the ports.
TEST(SettingsServiceLimits, ASocketThatCannotBeMadeIsReportedAsSuch) {
#ifdef HXD_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' own runtime needs descriptors, which this test takes away";
#endif
  test::TempDir dir;
  serverConf conf(dir.path() / "config.json", {}, "http://127.0.0.1:8081");
  update::updater upd("0.0.61");
  net::io_context ioc;
  net::ip::tcp::acceptor taken(ioc, {net::ip::address_v4::loopback(), 0});
  const int port = taken.local_endpoint().port();

  // How many descriptors the event loop needs is its own business: find the first
  // allowance at which it starts but the socket cannot be made.
  DescriptorLimit limit;
  std::optional<rlim_t> socketless;
  for (rlim_t extra = 0; extra < 16 && !socketless; ++extra) {
    limit.allowMore(extra);
    try {
      auto bound = SettingsServer::bind(port, 1);
      limit.lift();
      ASSERT_FALSE(bound);
      if (bound.error().code == std::errc::address_in_use) break;  // the socket was made
      EXPECT_EQ(bound.error().code, std::errc::too_many_files_open);
      socketless = extra;
    } catch (const std::exception&) {
      limit.lift();
    }
  }
  ASSERT_TRUE(socketless) << "no allowance lets the event loop start without a socket";

  testing::internal::CaptureStderr();
  limit.allowMore(*socketless);
  auto server = listenSettings(port, settingsHandler{conf, upd, [](std::string) {}, "", [] { return util::Status{}; }});
  limit.lift();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(server, nullptr);
  // Which call runs out first (the event loop or the socket) depends on the descriptors
  // the test runner left open; either way the message names that cause, not the ports.
  EXPECT_TRUE(err.starts_with("设置页服务启动失败（")) << err;
  EXPECT_NE(err.find(std::strerror(EMFILE)), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("），服务器设置功能不可用\n")) << err;
}

}  // namespace
}  // namespace hxd::settings
