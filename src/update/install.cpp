#include "update/install.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "platform/console.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/installed_program.hpp"
#include "platform/sha256.hpp"
#include "update/manifest.hpp"
#include "update/release.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace hxd::update {
namespace urls = boost::urls;
namespace {

constexpr std::size_t chunkSize = 64 * 1024;

void removeFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(platform::toPath(path), ignored);
}

std::string_view firstField(std::string_view text) {
  text = util::trimSpace(text);
  return text.substr(0, text.find_first_of(" \t\n\r\v\f"));
}

// A name no other download has: two instances updating at once never share a file.
std::string uniqueTempName(const UpdateFiles& files) {
  std::random_device rd;
  return files.tempPrefix + std::to_string(rd()) + std::to_string(rd());
}

// The release's signed manifest, fetched and checked before anything is downloaded: a
// manifest of another release refuses the update without the cost of its executable.
util::Result<Manifest> fetchManifest(const std::string& url, const std::string& version,
                                     const InstallOptions& options) {
  const std::string signatureURL = url + ".sig";
  auto manifest = fetchExact(url, options.checksumLimit, options.proxies);
  if (!manifest || util::trimSpace(*manifest).empty()) {
    util::Error cause = manifest ? util::Error("清单为空") : manifest.error();
    return util::fail(util::wrap("更新包签名无效，已放弃替换: 缺少签名清单 %s: %w", cause, url));
  }
  auto signature = fetchText(signatureURL, options.checksumLimit, options.proxies);
  if (!signature || signature->empty()) {
    util::Error cause = signature ? util::Error("签名文件为空") : signature.error();
    return util::fail(util::wrap("更新包签名无效，已放弃替换: 缺少签名文件 %s: %w", cause, signatureURL));
  }
  return verifyManifest(options.publicKey, *manifest, *signature, {.version = version, .platform = platformSegment});
}

// The executable streamed into `temp`, hashed on the way.
struct Download {
  int status = 0;
  std::optional<platform::FileWriter> file;
  util::Status opened;
  util::Status written;
  platform::Sha256 hash;
  std::int64_t received = 0;
  std::int64_t announced = -1;
};

// Waits between attempts of an operation that another program's open handle can make
// fail for a while.
class BusyRetry {
 public:
  explicit BusyRetry(std::chrono::milliseconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}

  // After `error`, waits before the next attempt; false when there should be none: the
  // error is no busy file, or the time is up.
  bool again(const util::Error& error) {
    using namespace std::chrono;
    if (!platform::fileBusy(error.systemCode())) return false;
    const auto now = steady_clock::now();
    if (lastWaitDone_ || now >= deadline_) return false;
    // The attempt after a wait that reaches the limit is the last, even where a sleep
    // ends a little before the clock says it should (Wine's does).
    const auto left = deadline_ - now;
    lastWaitDone_ = delay_ >= left;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(delay_, left));
    delay_ = std::min<milliseconds>(delay_ * 2, seconds(1));
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds delay_{50};
  bool lastWaitDone_ = false;
};

}  // namespace

std::string downloadAddress(std::string_view updateBase, const std::string& version) {
  // The version is a directory name taken from a listing page: written as it is, a "?",
  // "#" or "%" in it would move the rest of the address into a query or a fragment, or
  // name another file.
  return util::format("%s/%s/%s/%s", updateBase, platformSegment, urls::encode(version, urls::pchars), executableName);
}

UpdateFiles::UpdateFiles(const std::string& path)
    : backup(path + ".old"),
      lock(path + ".update-lock"),
      tempPrefix(path + ".new-"),
      leftoverPrefix(platform::fromPath(platform::toPath(path).filename()) + ".new") {}

util::Status checkWritableBeside(const std::string& path) {
  const std::filesystem::path exe = platform::toPath(path);
  const std::string folder = platform::fromPath(exe.has_parent_path() ? exe.parent_path() : exe);
  // The access bits say too little: an administrator's folder on Windows, a read-only
  // mount, a folder that root may not write. Only a file made there proves it.
  // Named as a download is, so that a probe left by a client that ended in between goes
  // with the next start's leftovers.
  const std::string probe = uniqueTempName(UpdateFiles(path)) + "-probe";
  auto made = platform::FileWriter::createNew(probe, 0600);
  if (!made) {
    return util::fail(
        util::Error(util::format("此安装位置不可写（%s），请以管理员身份运行或改用按用户安装", folder), made.error()));
  }
  (void)made->close();
  std::error_code ec;
  std::filesystem::remove(platform::toPath(probe), ec);
  if (ec) {
    return util::fail(util::format("此安装位置不可写（%s），请以管理员身份运行或改用按用户安装", folder));
  }
  return {};
}

util::Status downloadAndInstall(const std::string& version, const std::string& path, const InstallOptions& options) {
  const std::string url = downloadAddress(options.updateBase, version);
  const std::string checksumURL = url + ".sha256";
  const UpdateFiles files(path);
  const std::string temp = uniqueTempName(files);
  auto rename = options.rename ? options.rename : platform::renameFile;
  auto reached = [&](InstallStep step) {
    if (options.reached) options.reached(step);
  };

  if (auto newer = checkNewer(version, options.runningVersion); !newer) return newer;

  auto lock = platform::FileLock::tryTake(files.lock);
  if (!lock) return util::fail(util::wrap("写临时文件失败: %w", lock.error()));
  if (!*lock) return util::fail("另一个更新正在进行");
  (*lock)->removeWhenReleased();

  // Fetched first but judged only after the download, so that a missing checksum is
  // reported with the download's own failures taking precedence.
  util::Result<std::string> checksum = fetchText(checksumURL, options.checksumLimit, options.proxies);
  std::optional<Manifest> manifest;
  if (!options.publicKey.empty()) {
    HXD_TRY_ASSIGN(manifest, fetchManifest(url + ".manifest.json", version, options));
  }

  Download d;
  platform::HttpHandlers handlers;
  handlers.onHead = [&](const platform::HttpHead& head) {
    d.status = head.status;
    if (head.status != 200) return false;
    d.announced = head.contentLength;
    auto file = platform::FileWriter::createNew(temp, 0755);
    if (!file) {
      d.opened = util::fail(file.error());
      return false;
    }
    d.file.emplace(std::move(*file));
    return true;
  };
  handlers.onBody = [&](std::string_view piece) {
    if (d.written = d.file->write(piece); !d.written) return false;
    d.hash.update(piece);
    d.received += static_cast<std::int64_t>(piece.size());
    if (options.progress) {
      options.progress(d.announced >= 1 ? static_cast<double>(d.received) / static_cast<double>(d.announced) : -1);
    }
    return true;
  };
  auto exchange = platform::httpGet(
      {.url = url, .stallLimit = options.stallLimit, .chunkSize = chunkSize, .proxies = options.proxies}, handlers);
  if (!exchange) return util::fail(util::wrap("下载失败: %w", exchange.error()));
  if (d.status != 200) return util::fail(util::format("下载失败：HTTP %d", d.status));
  if (!d.opened) return util::fail(util::wrap("写临时文件失败: %w", d.opened.error()));

  auto abandon = [&](util::Error e) {
    if (d.file) (void)d.file->close();
    removeFile(temp);
    return util::fail(std::move(e));
  };
  if (!d.written) return abandon(util::wrap("写临时文件失败: %w", d.written.error()));
  if (!exchange->body) return abandon(util::wrap("下载中断: %w", exchange->body.error()));
  reached(InstallStep::downloaded);
  // On disk before it replaces anything: after a crash the executable must not turn
  // out empty or cut short.
  if (auto synced = d.file->sync(); !synced) return abandon(synced.error());
  auto closed = d.file->close();
  d.file.reset();
  if (!closed) return abandon(closed.error());
  reached(InstallStep::synced);

  const auto digest = d.hash.digest();
  if (!checksum || checksum->empty()) {
    util::Error cause = checksum ? util::Error("校验文件为空") : checksum.error();
    return abandon(util::wrap("更新包缺少校验文件 %s: %w", cause, checksumURL));
  }
  if (!util::equalFold(firstField(*checksum), platform::hexText(digest))) {
    return abandon(util::Error("sha256 校验不符，已放弃替换"));
  }
  if (manifest) {
    if (auto described = checkManifestDigest(*manifest, digest); !described) return abandon(described.error());
  }
  reached(InstallStep::verified);
  if (!manifest) platform::writeOut("更新包未做签名校验（此构建未内置公钥）\n");

  // From the first change on, nothing slow: on Windows the executable is missing
  // between the two renames. A wait for a busy file comes only once the executable is
  // back in place.
  removeFile(files.backup);
  BusyRetry swapping(options.busyLimit);
  for (;;) {
    if (auto aside = platform::setAside(path, files.backup); !aside) {
      if (swapping.again(aside.error())) continue;
      return abandon(util::wrap("备份旧版本失败: %w", aside.error()));
    }
    reached(InstallStep::setAside);
    auto installed = rename(temp, path);
    if (installed) {
      reached(InstallStep::replaced);
      // The program is replaced whatever the list of installed programs says: a stale
      // version there is worth a line, not a failed update.
      if (auto noted = platform::noteInstalledVersion(path, version); !noted) {
        platform::writeOut(util::wrap("未能更新已安装程序列表中的版本号: %w", noted.error()).text + "\n");
      }
      return {};
    }
    // Where the previous executable kept its place (POSIX), only its second name goes.
    if (platform::pathExists(path)) {
      removeFile(files.backup);
    } else {
      // Without it there is no program to start: the rollback keeps trying on its own
      // time.
      BusyRetry rollingBack(options.busyLimit);
      util::Status rolledBack;
      while (!(rolledBack = rename(files.backup, path)) && rollingBack.again(rolledBack.error())) {
      }
      if (!rolledBack) {
        // Both files stay for the user to put back by hand.
        return util::fail(
            util::wrap("新版本就位失败且回滚失败（%w），请手动把 %s 改回 %s", installed.error(), files.backup, path));
      }
    }
    if (swapping.again(installed.error())) continue;
    return abandon(util::wrap("新版本就位失败（已回滚）: %w", installed.error()));
  }
}

}  // namespace hxd::update
