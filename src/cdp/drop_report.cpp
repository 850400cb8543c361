/*
 * Counts dropped messages and words the line when one is due.
 */
#include "cdp/drop_report.hpp"

#include "util/format.hpp"

namespace hxd::cdp {

std::optional<std::string> DropReport::dropped(const util::Error& why) {
  ++count_;
  auto now = clock::now();
  // With 1 s spacing, drops at 0, 0.2 and 1.1 s report 1, nothing, then 2.
  if (last_ && now - *last_ < spacing_) return std::nullopt;
  std::string line = util::format("cdp: 已丢弃 %d 条无法解析的消息: %s\n", count_, why.text);
  count_ = 0;
  last_ = now;
  return line;
}

}  // namespace hxd::cdp
