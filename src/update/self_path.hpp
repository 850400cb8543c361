#pragma once
// The running executable as the target of an update, and the restart into a new one.
#include <string>
#include <vector>

#include "util/error.hpp"

namespace hxd::update {

// The resolved path the running executable was started from (read at the first call,
// which start-up makes before any update). Fails for a development build, one
// that runs from inside its build tree, which must not replace itself.
util::Result<std::string> selfPath();

// `executable` itself, or an error when a directory on its way up to the root holds a
// CMakeCache.txt, which makes it a development build.
util::Result<std::string> installedExecutable(const std::string& executable);

// Deletes what updates left beside the running executable: the previous executable
// and the downloads of interrupted updates, unless another instance is updating it
// right now. Every failure, a missing file included, is ignored. Called once early at
// start-up.
void removeStaleUpdate();
void removeStaleUpdate(const std::string& executable);

// Starts the executable at `selfPath` with this process's arguments as a new,
// independent process and ends this one with status 0; on failure reports it on
// standard error and ends with status 1.
[[noreturn]] void restartSelf();
[[noreturn]] void restartSelf(const util::Result<std::string>& executable, const std::vector<std::string>& args);

}  // namespace hxd::update
