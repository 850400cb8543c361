#pragma once
// A browser found by the profile it was started with: its DevTools port, which a
// browser told to pick one names in the profile, and its processes, each of which (the
// helpers included) names the profile on its command line.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hxd::test {

// The DevTools port of the browser on `profile` (the one process `parent` started, when
// not 0): the one it was told, or the one it picked when told 0 (which it writes into
// the profile once it listens); nullopt until it is known.
std::optional<int> announcedDevtoolsPort(const std::string& profile, int parent = 0);
// The same, waiting up to `limit`; throws std::runtime_error when none is known by then.
int waitForDevtoolsPort(const std::string& profile, std::chrono::milliseconds limit, int parent = 0);

std::vector<int> browserProcesses(const std::string& profile);
// The live processes of the process group that `leader` leads: a browser the client
// started and every helper it started (whose rewritten command lines need not name the
// profile as one argument). An ended one that waits to be reaped is not counted.
std::vector<int> processGroup(int leader);
// The main process among them: the one without a --type= of a helper; -1 when none.
int browserMainProcess(const std::string& profile);
// Stops them all at once and then kills them, as a power cut would: none of them gets
// to write anything on its way out. True once they are gone (within 10 s).
bool killBrowser(const std::string& profile);

}  // namespace hxd::test
