#pragma once
// The JavaScript the client runs in every window and frame: the marker source (run in
// every new document first) and the script bundle (run in every default context).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "util/stop.hpp"

namespace hxd::supervise {

// The marker part, its own cookie shim, then the global bridge, key forwarding and
// open-in-tab. `settingsAddress` and `docReferrer` may be empty.
std::string markSource(int pid, int debugPort, std::string_view docReferrer, std::string_view settingsAddress);

// The five page scripts joined, built once.
const std::string& scriptBundle();

// Body of a target's patch task: every `period` (1.2 s for the watcher) re-applies the
// bundle to frames that missed it; ends at the first failed command, or once `stop` is
// requested (after the command under way).
void patchLoopEvery(std::shared_ptr<cdp::cdp> connection, std::string sessionId, std::string bundle,
                    std::chrono::steady_clock::duration period, util::StopToken stop = {});

// The expression each patch tick evaluates: runs `bundle` in every window of the frame
// tree that lacks the cookie shim's guard and gives the number of windows it ran in.
std::string patchExpression(std::string_view bundle);

}  // namespace hxd::supervise
