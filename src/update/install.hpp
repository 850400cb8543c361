#pragma once
// Download, verification and installation of one released executable over a file.
#include <chrono>
#include <functional>
#include <string>

#include "util/error.hpp"

namespace hxd::update {

struct installOptions {
  std::chrono::milliseconds checksumLimit = std::chrono::seconds(10);
  // The download ends with "下载中断: ..." when no byte arrives for this long.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
  // Renames a file over another; the file system's rename when null.
  std::function<util::Status(const std::string& from, const std::string& to)> rename;
  // Receives the fraction received after every piece, or -1 when the server announced
  // no length.
  std::function<void(double)> progress;
};

// The download address of `version`'s executable in the tree at `updateBase`, the
// version percent-encoded as one path segment.
std::string downloadAddress(const std::string& version);

// Streams the executable of `version` into `path` + ".new" while hashing it, checks it
// against the published SHA-256, moves `path` to `path` + ".old" and the new file to
// `path`, rolling back when that last step fails. On every failure `path` is left as it
// was and ".new" removed, except when the rollback fails too (the error says so).
util::Status downloadAndInstall(const std::string& version, const std::string& path, const installOptions& options);

}  // namespace hxd::update
