#include "update/install.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/sha256.hpp"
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

}  // namespace

std::string downloadAddress(const std::string& version) {
  // The version is a directory name taken from a listing page: written as it is, a "?",
  // "#" or "%" in it would move the rest of the address into a query or a fragment, or
  // name another file.
  return util::format("%s/%s/%s/%s", updateBase(), platformSegment, urls::encode(version, urls::pchars),
                      executableName);
}

util::Status downloadAndInstall(const std::string& version, const std::string& path, const installOptions& options) {
  const std::string url = downloadAddress(version);
  const std::string checksumURL = url + ".sha256";
  const std::string temp = path + ".new";
  const std::string old = path + ".old";
  auto rename = options.rename ? options.rename : platform::renameFile;

  // Fetched first but judged only after the download, so that a missing checksum is
  // reported with the download's own failures taking precedence.
  util::Result<std::string> checksum = fetchText(checksumURL, options.checksumLimit);

  Download d;
  platform::HttpHandlers handlers;
  handlers.onHead = [&](const platform::HttpHead& head) {
    d.status = head.status;
    if (head.status != 200) return false;
    d.announced = head.contentLength;
    auto file = platform::FileWriter::create(temp, 0755);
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
  auto exchange = platform::httpGet({.url = url, .stallLimit = options.stallLimit, .chunkSize = chunkSize}, handlers);
  if (!exchange) return util::fail(util::wrap("下载失败: %w", exchange.error(), exchange.error()));
  if (d.status != 200) return util::fail(util::format("下载失败：HTTP %d", d.status));
  if (!d.opened) return util::fail(util::wrap("写临时文件失败: %w", d.opened.error(), d.opened.error()));

  auto abandon = [&](util::Error e) {
    if (d.file) (void)d.file->close();
    removeFile(temp);
    return util::fail(std::move(e));
  };
  if (!d.written) return abandon(util::wrap("写临时文件失败: %w", d.written.error(), d.written.error()));
  if (!exchange->body) return abandon(util::wrap("下载中断: %w", exchange->body.error(), exchange->body.error()));
  // On disk before it replaces anything: after a crash the executable must not turn
  // out empty or cut short.
  if (auto synced = d.file->sync(); !synced) return abandon(synced.error());
  auto closed = d.file->close();
  d.file.reset();
  if (!closed) return abandon(closed.error());

  if (!checksum || checksum->empty()) {
    util::Error cause = checksum ? util::Error("校验文件为空") : checksum.error();
    return abandon(util::wrap("更新包缺少校验文件 %s: %w", cause, checksumURL, cause));
  }
  if (!util::equalFold(firstField(*checksum), d.hash.hexDigest())) {
    return abandon(util::Error("sha256 校验不符，已放弃替换"));
  }

  removeFile(old);
  if (auto backedUp = rename(path, old); !backedUp) {
    return abandon(util::wrap("备份旧版本失败: %w", backedUp.error(), backedUp.error()));
  }
  auto installed = rename(temp, path);
  if (installed) return {};
  if (auto rolledBack = rename(old, path); rolledBack) {
    return abandon(util::wrap("新版本就位失败（已回滚）: %w", installed.error(), installed.error()));
  }
  // Both files stay for the user to put back by hand.
  return util::fail(util::wrap("新版本就位失败且回滚失败（%v），请手动把 %s 改回 %s", installed.error(),
                               installed.error(), old, path));
}

}  // namespace hxd::update
