/*
 * Tracks whether a newer release exists, installs it on a background thread and signals when the
 * client should restart. The threads meet in Shared, whose changing fields are guarded by mu:
 * check records the newest version, start relies on that record to launch runUpdate, and state
 * copies the fields out for the JSON answer. After a successful install updating stays true, so
 * later calls of check and start are turned away. A failed update clears it and leaves its message
 * in lastErr, and start may then be called again.
 */
#include "update/updater.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/console.hpp"
#include "platform/local_time.hpp"
#include "platform/threads.hpp"
#include "update/install.hpp"
#include "update/managed_install.hpp"
#include "update/release.hpp"
#include "update/self_path.hpp"
#include "util/format.hpp"
#include "util/json.hpp"

namespace hxd::update {

namespace bj = boost::json;

boost::json::value toJSON(const updateState& s) {
  // A boost::json object keeps insertion order, so the order of these assignments is the order of
  // the keys in the output.
  bj::object o;
  o["current"] = s.Current;
  if (!s.Latest.empty()) o["latest"] = s.Latest;
  o["hasUpdate"] = s.HasUpdate;
  o["updating"] = s.Updating;
  o["restarting"] = s.Restarting;
  o["progress"] = s.Progress;
  if (!s.Error.empty()) o["error"] = s.Error;
  if (!s.CheckedAt.empty()) o["checkedAt"] = s.CheckedAt;
  return o;
}

std::string writeJSON(const updateState& s) { return util::json::write(toJSON(s)); }

std::string rfc3339(const platform::LocalTime& local) {
  const long offsetMinutes = local.utcOffsetSeconds / 60;
  char zone[32] = "Z";
  if (offsetMinutes != 0) {
    // The sign is printed separately because / and % on a negative offset would both give negative
    // parts. An offset of -12600 seconds is -210 minutes, a is 210, and the zone reads -03:30.
    const long a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", local.year, local.month, local.day, local.hour,
                local.minute, local.second, zone);
  return text;
}

std::string rfc3339Local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  return rfc3339(platform::localTime(system_clock::to_time_t(floor<seconds>(t))));
}

// State shared by the updater's callers and its update thread. tuning and current are const and
// read without a lock; the fields from latest to updateStarts are read and written under mu.
struct updater::Shared {
  Shared(std::string version, UpdaterTuning t) : tuning(std::move(t)), current(std::move(version)) {}

  const UpdaterTuning tuning;
  std::mutex checkMu;  // always taken before mu
  mutable std::mutex mu;
  const std::string current;
  std::string latest;
  bool hasUpdate = false;
  // Ages are measured on the steady clock, so setting the system clock does not affect stale. The
  // wall time beside it is only for display.
  std::optional<std::chrono::steady_clock::time_point> checkedAt;
  std::chrono::system_clock::time_point checkedAtWall;
  bool updating = false;
  bool restarting = false;
  double progress = -1;
  std::string lastErr;
  // Counts update starts, so a check that was under way when one started can tell that
  // its result is older than the update's outcome.
  std::uint64_t updateStarts = 0;
  util::Signal restartCh;

  util::Status applyToFile(const std::string& version, const std::string& path) {
    InstallOptions options;
    options.updateBase = tuning.updateBase;
    options.proxies = tuning.proxies;
    options.checksumLimit = tuning.requestLimit;
    options.stallLimit = tuning.stallLimit;
    options.busyLimit = tuning.busyLimit;
    options.rename = tuning.rename;
    options.publicKey = tuning.publicKey;
    options.runningVersion = current;
    // Takes mu itself, so applyToFile must not be called with mu held: std::mutex is not
    // recursive.
    options.progress = [this](double fraction) {
      std::lock_guard lock(mu);
      progress = fraction;
    };
    return downloadAndInstall(version, path, options);
  }

  util::Result<std::string> installPath() const { return tuning.installPath ? tuning.installPath() : selfPath(); }

  util::Status apply(const std::string& version) {
    HXD_TRY_ASSIGN(const std::string path, installPath());
    return applyToFile(version, path);
  }

  void runUpdate(const std::string& target, const util::StopToken& stop) {
    util::Status done;
    // Turns an exception into an ordinary failure. Without this the code below would not clear
    // updating, and the updater would stay busy.
    try {
      done = apply(target);
    } catch (const std::exception& e) {
      done = util::fail(e.what());
    }
    if (!done) {
      platform::writeErr(util::format("自动更新失败: %v\n", done.error()));
      std::lock_guard lock(mu);
      updating = false;
      lastErr = done.error().text;
      return;
    }
    {
      std::lock_guard lock(mu);
      restarting = true;
    }
    platform::writeOut(util::format("已更新到 %s，%v 后重启客户端…\n", target, tuning.restartDelay));
    // Gives the settings page, which polls every 500 ms, time to show the finished update.
    // An updater that goes meanwhile has nobody left to restart.
    if (stop.sleepFor(tuning.restartDelay)) restartCh.fire();
  }
};

updater::updater(std::string current, UpdaterTuning tuning)
    : s_(std::make_unique<Shared>(std::move(current), std::move(tuning))) {}

// Cuts short the pause in runUpdate. Members are destroyed after this body, tasks_ first, so the
// raw Shared pointer held by the thread stays valid until the thread has ended.
updater::~updater() { stop_.requestStop(); }

bool updater::stale() const {
  std::lock_guard lock(s_->mu);
  return !s_->checkedAt || std::chrono::steady_clock::now() - *s_->checkedAt > s_->tuning.staleAfter;
}

void updater::check() {
  // Held across the request, so a second caller waits and then sends its own. mu is released
  // meanwhile, which lets state answer during a slow request.
  std::lock_guard checking(s_->checkMu);
  std::uint64_t startsBefore = 0;
  {
    std::lock_guard lock(s_->mu);
    if (s_->updating || s_->restarting) return;
    startsBefore = s_->updateStarts;
  }
  auto versions = listRemoteVersions(s_->tuning.updateBase, platformSegment, s_->tuning.requestLimit, s_->tuning.proxies);
  std::lock_guard lock(s_->mu);
  // An update may start and fail within one request: updating is false again by now, and only the
  // counter, say 1 against 0, shows that it ran.
  if (s_->updateStarts != startsBefore) return;  // would wipe the update's own error
  // Stamped for failed checks too, so stale stays false for a while and does not call for a retry
  // at once. On failure latest and hasUpdate keep their earlier values.
  s_->checkedAt = std::chrono::steady_clock::now();
  s_->checkedAtWall = std::chrono::system_clock::now();
  if (!versions) {
    s_->lastErr = versions.error().text;
    return;
  }
  // listRemoteVersions fails rather than return an empty list, so front exists. latest is recorded
  // even when it is not newer than current.
  s_->latest = versions->front();
  s_->hasUpdate = newerThan(s_->latest, s_->current);
  s_->lastErr.clear();
}

updateState updater::state() const {
  std::lock_guard lock(s_->mu);
  // The values follow the declaration order of updateState. Three neighbours are bool, so a
  // swapped pair would compile unnoticed.
  updateState st{s_->current, s_->latest, s_->hasUpdate, s_->updating, s_->restarting, s_->progress, s_->lastErr, {}};
  if (s_->checkedAt) st.CheckedAt = rfc3339Local(s_->checkedAtWall);
  return st;
}

util::Status updater::start() {
  // Looked at before taking the lock, which is never held across file work.
  const auto path = s_->installPath();
  // A failed path is not reported here. The update goes ahead, Shared::apply asks for the path
  // again, and an error there ends up in lastErr.
  const bool managed = path && managedInstall(*path);
  // Found out before anything is downloaded: a folder the user may not write fails only
  // at the swap, after the whole download.
  const util::Status writable = path && !managed ? checkWritableBeside(*path) : util::Status();
  std::string target;
  {
    std::lock_guard lock(s_->mu);
    // The order of the tests picks the message: folder problems are mentioned only when there is
    // an update to install and none is running.
    if (s_->updating || s_->restarting) return util::fail("更新正在进行中");
    if (!s_->hasUpdate) return util::fail("当前已是最新版本");
    if (managed) return util::fail(std::string(packageManagedText));
    if (!writable) {
      s_->lastErr = writable.error().text;
      return util::fail(writable.error());
    }
    // Set under the same lock as the tests above, so of two simultaneous calls only one starts an
    // update. Raising the counter makes a check already under way drop its result.
    s_->updating = true;
    ++s_->updateStarts;
    s_->progress = -1;
    s_->lastErr.clear();
    target = s_->latest;
  }
  try {
    // A task that just reported its failure may still be returning beside this one.
    tasks_.add(platform::startThread("hxd-update",
                                     [s = s_.get(), target, stop = stop_.token()] { s->runUpdate(target, stop); }));
  } catch (const std::exception& e) {
    // updating was set before the thread existed, so it has to be taken back here, or every later
    // start would be refused.
    std::lock_guard lock(s_->mu);
    s_->updating = false;
    s_->lastErr = e.what();
    return util::fail(e.what());
  }
  return {};
}

// Blocks until the install ends and reports only through the returned status; updating, lastErr
// and the restart signal are left alone.
util::Status updater::apply(const std::string& version) { return s_->apply(version); }

util::Status updater::applyToFile(const std::string& version, const std::string& path) {
  return s_->applyToFile(version, path);
}

util::Signal& updater::restartReady() { return s_->restartCh; }

}  // namespace hxd::update
