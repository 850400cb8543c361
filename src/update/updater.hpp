#pragma once
// The client's self-update: whether a newer version is published, and on request its
// download, verification and installation over the running executable, after which the
// launcher is asked to restart.
//
// Who calls what:
// - the launcher creates one `updater`, runs `check` once 2 seconds after start-up,
//   waits on `restartReady` and then calls `restartSelf` (self_path.hpp);
// - the settings service answers /api/version with `writeJSON(state())`, calling
//   `check` first when asked to refresh or when `stale` is true, and /api/update with
//   `start` (its error text goes back to the page).
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/http_client.hpp"
#include "platform/local_time.hpp"
#include "update/publisher_key.hpp"
#include "update/release.hpp"
#include "util/error.hpp"
#include "util/signal.hpp"
#include "util/stop.hpp"
#include "util/task_group.hpp"
#include "util/version.hpp"

namespace hxd::update {

// A snapshot of the updater, served as JSON at /api/version.
struct updateState {
  std::string Current;
  std::string Latest;  // left out of the JSON when empty
  bool HasUpdate = false;
  bool Updating = false;
  bool Restarting = false;
  double Progress = -1;   // fraction of the download received, or -1 when unknown
  std::string Error;      // left out of the JSON when empty
  std::string CheckedAt;  // RFC 3339, local time, whole seconds; left out when empty
};

// Keys in the fields' order: current, latest, hasUpdate, updating, restarting,
// progress, error, checkedAt.
boost::json::value toJSON(const updateState& s);
// The compact, HTML-safe text of `toJSON(s)`.
std::string writeJSON(const updateState& s);

// RFC 3339 with whole seconds: 2024-05-01T08:30:00+08:00, or Z for an offset of zero.
std::string rfc3339(const platform::LocalTime& local);
// `t` so, in the local time zone.
std::string rfc3339Local(std::chrono::system_clock::time_point t);

// Durations and hooks that tests shrink or replace; the defaults are the behaviour.
struct UpdaterTuning {
  // The release tree, as `updateBase` gives it.
  std::string updateBase = std::string(defaultUpdateBase);
  platform::ProxySettings proxies;  // what checks and downloads go through
  std::chrono::milliseconds staleAfter = std::chrono::minutes(10);
  std::chrono::milliseconds restartDelay = std::chrono::milliseconds(1200);
  std::chrono::milliseconds requestLimit = std::chrono::seconds(10);  // listing and checksum
  std::chrono::milliseconds stallLimit = std::chrono::seconds(60);    // executable download
  std::chrono::milliseconds busyLimit = std::chrono::seconds(10);     // see InstallOptions
  // Where `apply` installs; null means `selfPath`.
  std::function<util::Result<std::string>()> installPath;
  // Renames a file over another; null means the file system's rename.
  std::function<util::Status(const std::string& from, const std::string& to)> rename;
  // The publisher's public key every update's manifest must be signed with; empty
  // installs unsigned updates (with a notice at each).
  std::string publicKey = std::string(builtinPublisherKey);
};

class updater {
 public:
  explicit updater(std::string current = std::string(util::clientVersion), UpdaterTuning tuning = {});
  // Waits for an update under way: its download is bounded by the stall limit, and the
  // pause before the restart signal is cut short.
  ~updater();
  updater(const updater&) = delete;
  updater& operator=(const updater&) = delete;

  // True when no check has ended yet or the last one ended more than 10 minutes ago.
  bool stale() const;
  // Looks for the newest published version and records the outcome. Checks run one at
  // a time; during and after an update it does nothing.
  void check();
  updateState state() const;
  // Starts the update to the newest version in the background. Errors: "更新正在进行中"
  // during or after an update, "当前已是最新版本" when no newer version is known,
  // `packageManagedText` when the package manager owns the executable.
  util::Status start();
  // Downloads, verifies and installs `version` over the running executable.
  util::Status apply(const std::string& version);
  // Downloads, verifies and installs `version` over the executable at `path`; on
  // success the previous one is left at `path` + ".old". A version not newer than the
  // one the updater was made with is refused.
  util::Status applyToFile(const std::string& version, const std::string& path);
  // Fires once, some 1.2 seconds after an update has been installed.
  util::Signal& restartReady();

  struct Shared;

 private:
  std::unique_ptr<Shared> s_;
  // Requested by the updater's end.
  util::StopSource stop_;
  // The update tasks. Declared after the state they use, so they end first.
  util::TaskGroup tasks_{stop_.token()};
};

}  // namespace hxd::update
