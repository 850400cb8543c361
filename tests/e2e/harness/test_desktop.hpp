#pragma once
// The test web desktop (tests/support/test_desktop) in a process of its own, on ports
// the system picked: its own origin and a foreign one.
#include <string>

#include "harness/devtools_driver.hpp"
#include "support/child_process.hpp"

namespace hxd::test {

// The text after `prefix` up to the line end; empty when `prefix` is absent.
std::string lineAfter(const std::string& text, const std::string& prefix);

struct TestDesktop {
  TestDesktop();
  // The body of a GET on the desktop origin; empty on failure.
  std::string get(const std::string& path) const;
  ChildProcess proc;
  std::string origin;
  std::string foreign;
};

// The page can finish loading before the client has prepared its window. Interception is
// switched on last, after page events and the frame tree: once a request leaving the
// server has its Referer rewritten, the window is fully supervised.
bool waitUntilSupervised(Page& app, const TestDesktop& desktop);

}  // namespace hxd::test
