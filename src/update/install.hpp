#pragma once
// Download, verification and installation of one released executable over a file.
#include <chrono>
#include <functional>
#include <string>

#include "platform/http_client.hpp"
#include "update/publisher_key.hpp"
#include "update/release.hpp"
#include "util/error.hpp"
#include "util/version.hpp"

namespace hxd::update {

// The points an installation passes, in order; after `replaced` it is complete.
enum class InstallStep { downloaded, synced, verified, setAside, replaced };

struct InstallOptions {
  // The release tree, as `updateBase` gives it.
  std::string updateBase = std::string(defaultUpdateBase);
  platform::ProxySettings proxies;  // every download goes through these
  std::chrono::milliseconds checksumLimit = std::chrono::seconds(10);  // and the manifest's
  // The version that is running: nothing at or below it is installed.
  std::string runningVersion = std::string(util::clientVersion);
  // The download ends with "下载中断: ..." when no byte arrives for this long.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
  // The publisher's public key (PEM): every update needs a manifest signed with it (see
  // manifest.hpp). Empty: updates are installed unsigned, each with a notice on
  // standard output.
  std::string publicKey = std::string(builtinPublisherKey);
  // How long the renames that swap the executable keep trying while another program
  // holds one of the files (platform::fileBusy): a virus scanner or an indexer that has
  // just opened the download, say. Waits grow from 50 ms to 1 s.
  std::chrono::milliseconds busyLimit = std::chrono::seconds(10);
  // Renames a file over another; the file system's rename when null.
  std::function<util::Status(const std::string& from, const std::string& to)> rename;
  // Receives the fraction received after every piece, or -1 when the server announced
  // no length.
  std::function<void(double)> progress;
  // Told each step the installation has completed; tests stop the process there.
  std::function<void(InstallStep)> reached;
};

// The download address of `version`'s executable in the tree at `updateBase`, the
// version percent-encoded as one path segment.
std::string downloadAddress(std::string_view updateBase, const std::string& version);

// The files an update of the executable at `path` creates beside it.
struct UpdateFiles {
  explicit UpdateFiles(const std::string& path);
  std::string backup;      // the previous executable, after an installation
  std::string lock;        // held for the whole of an update
  std::string tempPrefix;  // downloads in progress: this and a random suffix
  // What a download's name starts with, without the directory; earlier versions of the
  // client named theirs `path` + ".new" alone.
  std::string leftoverPrefix;
};

// Whether an update can put its files beside the executable at `path`: a file created
// there and removed again. The error is the line the user reads:
// "此安装位置不可写（<folder>），请以管理员身份运行或改用按用户安装".
util::Status checkWritableBeside(const std::string& path);

// Streams the executable of `version` into a new file beside `path` while hashing it,
// checks it against the published SHA-256 and the publisher's signed manifest, and puts
// it in place of `path`, keeping the previous executable at `UpdateFiles::backup`.
// Refuses at once a version not newer than the running one, and before downloading a
// manifest that is not signed or describes another release. Holds the
// update lock throughout: a second update of the same file fails at once with
// "另一个更新正在进行". `path` always holds a whole executable, the old or the new one,
// except on Windows between two renames (see `platform::setAside`); a swap that finds a
// file busy is undone before it is tried again, so `path` runs while the update waits
// (`busyLimit`). On every failure
// `path` is left as it was and the download removed, except when a rollback fails too
// (the error says so).
util::Status downloadAndInstall(const std::string& version, const std::string& path, const InstallOptions& options);

}  // namespace hxd::update
