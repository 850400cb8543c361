/*
 * Starts the test desktop as a child process, reads its two origins from its output, and fetches
 * from it over HTTP to learn when a page's window is supervised.
 */
#include "harness/test_desktop.hpp"

#include <boost/json.hpp>
#include <filesystem>
#include <stdexcept>

#include "platform/http_client.hpp"
#include "support/wait_until.hpp"

namespace hxd::test {
namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {
std::string testDesktopBinary() {
  return (std::filesystem::path(HXD_CLIENT_BINARY).parent_path() / "hxd-test-desktop").string();
}
}  // namespace

std::string lineAfter(const std::string& text, const std::string& prefix) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  return text.substr(at, text.find('\n', at) - at);
}

TestDesktop::TestDesktop() : proc(testDesktopBinary(), {"--port", "0"}) {
  // Both lines are written and flushed together.
  if (!proc.waitForOutput("foreign http://127.0.0.1:", 10s)) {
    throw std::runtime_error("test desktop did not start: " + proc.err());
  }
  origin = lineAfter(proc.out(), "desktop ");
  foreign = lineAfter(proc.out(), "foreign ");
}

std::string TestDesktop::get(const std::string& path) const {
  std::string body;
  auto got = platform::httpGet({origin + path, 10s},
                               {nullptr, [&](std::string_view piece) { return body.append(piece), true; }});
  // A body cut short by a failure is dropped, not returned in part.
  return got ? body : std::string();
}

bool waitUntilSupervised(Page& app, const TestDesktop& desktop) {
  return waitUntil(
      [&] {
        // Each round sends a fresh probe, since one sent before supervision keeps its old Referer;
        // the last log entry is then compared with the foreign origin plus "/".
        if (app.eval("probeForeign('warm')") != true) return false;
        auto log = bj::parse(desktop.get("/__probes"));
        return log.as_array().back().at("referer") == bj::value(desktop.foreign + "/");
      },
      10s, 100ms);
}

}  // namespace hxd::test
