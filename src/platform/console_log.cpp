/*
 * Appends console text to a log file, stamping the start of each line and renaming the file aside
 * as it reaches a size limit. Text enters through copyToConsoleLog, which drops it until
 * copyConsoleTo has installed a log. From there write splits it into lines under the mutex, and
 * put rotates, opens and appends. The file is opened only at the first write, and failures to open
 * or write are not reported to the caller.
 */
#include "platform/console_log.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "platform/local_time.hpp"

namespace hxd::platform {
namespace {

constexpr std::string_view cutMark = "…（过长，已截断）\n";

std::atomic<ConsoleLog*> consoleLog{nullptr};

}  // namespace

std::string logStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down keeps millis within 0 to 999 even before 1970: -1 ms gives second -1 and 999.
  const auto whole = floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - whole).count();
  const LocalTime local = localTime(system_clock::to_time_t(whole));
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.year, local.month, local.day,
                local.hour, local.minute, local.second, static_cast<int>(millis));
  return text;
}

ConsoleLog::ConsoleLog(std::string path) : ConsoleLog(std::move(path), Options{}) {}

ConsoleLog::ConsoleLog(std::string path, Options options) : path_(std::move(path)), options_(std::move(options)) {}

bool ConsoleLog::open() {
  if (file_) return true;
  auto opened = FileWriter::openAppend(path_, 0600);
  if (!opened) return false;
  file_.emplace(std::move(*opened));
  std::error_code ec;
  const auto size = std::filesystem::file_size(toPath(path_), ec);
  size_ = ec ? 0 : size;
  return true;
}

// Needs mu held. size_ is not reset on rotation because open() measures the file again, so after a
// failed rename the old file is appended to.
void ConsoleLog::put(std::string_view bytes) {
  if (size_ > 0 && size_ + bytes.size() > options_.limit) {
    // Closed first: Windows renames an open file only when every opener allows it.
    file_.reset();
    (void)renameFile(path_, path_ + ".1");
  }
  if (!open()) return;
  if (file_->write(bytes)) {
    size_ += bytes.size();
  } else {
    file_.reset();  // reopened at the next write, which may find the disk with room again
  }
}

void ConsoleLog::write(std::string_view text) {
  std::lock_guard lock(mu);
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const bool finished = line.ends_with('\n');
    std::string entry;
    if (atLineStart_) {
      entry = options_.stamp ? options_.stamp() : logStamp(std::chrono::system_clock::now());
      lineSize_ = 0;
      cut_ = false;
    }
    // Set before the cut_ check, so the newline ending a cut line still lets the next one start
    // afresh.
    atLineStart_ = finished;
    if (cut_) continue;
    const std::string_view content = finished ? line.substr(0, line.size() - 1) : line;
    // One line must neither overrun the bound by itself nor push out everything else.
    if (lineSize_ + entry.size() + content.size() + cutMark.size() > options_.limit) {
      // With a limit of 100, a 24-byte stamp and the 28-byte mark, 48 bytes of content are kept.
      // The content is longer than that here, so content[kept.size()] stays in range.
      const std::uint64_t used = lineSize_ + entry.size() + cutMark.size();
      std::string_view kept = content.substr(0, used < options_.limit ? options_.limit - used : 0);
      // Not in the middle of a UTF-8 character.
      while (!kept.empty() && (static_cast<unsigned char>(content[kept.size()]) & 0xC0) == 0x80) {
        kept.remove_suffix(1);
      }
      entry.append(kept).append(cutMark);
      cut_ = true;
    } else {
      entry.append(line);
    }
    lineSize_ += entry.size();
    put(entry);
  }
}

void copyConsoleTo(std::string path) {
  auto* log = new ConsoleLog(std::move(path));  // lives as long as the process: any task may write
  ConsoleLog* none = nullptr;
  // Only the first call installs its log; a later one has opened no file yet and is just
  // discarded.
  if (!consoleLog.compare_exchange_strong(none, log)) delete log;
}

void copyToConsoleLog(std::string_view text) {
  if (auto* log = consoleLog.load()) log->write(text);
}

}  // namespace hxd::platform
