#include "platform/threads.hpp"

#include <exception>

#include "platform/console.hpp"
#include "util/format.hpp"

namespace hxd::platform {

void reportEscaped(std::string_view name) {
  try {
    throw;
  } catch (const std::exception& e) {
    writeErr(util::format("内部任务 %s 出错: %s\n", name, e.what()));
  } catch (...) {
    writeErr(util::format("内部任务 %s 出错: 未知异常\n", name));
  }
}

std::thread startThread(std::string name, std::move_only_function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    nameThisThread(name);
    runReporting(name, body);
  });
}

}  // namespace hxd::platform
