/*
 * Passes a start on to the client already running on the profile: it polls that client's lock file
 * until a record can be decoded, then sends the activation request to the settings address found
 * there. One deadline, fixed on entry, covers both stages, so time spent polling is taken from the
 * request.
 */
#include "launcher/handover.hpp"

#include <thread>

#include "launcher/fatal.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/foreground.hpp"
#include "reset/client_lock.hpp"
#include "settings/activation_request.hpp"
#include "util/format.hpp"

namespace hxd::launcher {
namespace {
using clock = std::chrono::steady_clock;

constexpr auto recordPoll = std::chrono::milliseconds(50);

// The running client's record, once it has recorded its settings address.
util::Result<reset::ClientRecord> recordOf(const std::string& profileDir, std::chrono::milliseconds limit,
                                            clock::time_point deadline) {
  const std::string lockPath = reset::clientLockPath(profileDir);
  for (;;) {
    if (auto text = platform::readFile(lockPath)) {
      if (auto record = reset::decodeClientRecord(*text)) {
        // A decoded record without an address ends the wait at once; only an unreadable or
        // undecodable file is tried again.
        if (record->settings.empty()) return util::fail("它的设置页服务未启动");
        return std::move(*record);
      }
    }
    // Gives up when another pause would reach the deadline: with a limit of 5000 ms, a failed read
    // at 4950 ms or later is the last.
    if (clock::now() + recordPoll >= deadline) return util::fail(util::format("等待它的设置页地址超时（%v）", limit));
    std::this_thread::sleep_for(recordPoll);
  }
}

}  // namespace

int handOver(const std::string& profileDir, const std::string& url, std::chrono::milliseconds limit) {
  const auto deadline = clock::now() + limit;
  // First, while this start still has the right to pass on: the user's next input
  // elsewhere takes it away.
  platform::allowForegroundHandover();
  auto record = recordOf(profileDir, limit, deadline);
  util::Status asked = record ? settings::requestActivation(record->settings, record->secret, url, deadline)
                              : util::fail(record.error());
  // Covers both failures, no usable record and a refused request; fatal does not return, so the
  // success line is reached only after the request went through.
  if (!asked) {
    fatal(util::wrap("客户端已在运行（用户目录 %s），但无法联系它: %w", asked.error(), profileDir));
  }
  platform::writeOut(util::format("客户端已在运行（用户目录 %s），已切换到它的窗口。\n", profileDir));
  return 0;
}

}  // namespace hxd::launcher
