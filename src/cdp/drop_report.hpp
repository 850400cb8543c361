#pragma once
// The lines about messages dropped as unreadable. A line names only why, never the
// content (it may carry cookies), and comes at most once per spacing with the count of
// those kept quiet since the last, so that a page printing garbage in a loop cannot flood
// the console.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace hxd::cdp {

class DropReport {
 public:
  using clock = std::chrono::steady_clock;

  explicit DropReport(std::chrono::milliseconds spacing) : spacing_(spacing) {}

  // Counts one message dropped for `why`; the line to show now, if one is due.
  std::optional<std::string> dropped(const util::Error& why);

 private:
  const std::chrono::milliseconds spacing_;
  std::size_t count_ = 0;  // since the last line
  std::optional<clock::time_point> last_;
};

}  // namespace hxd::cdp
