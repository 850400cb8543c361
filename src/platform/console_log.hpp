#pragma once
// A copy of the console's output in a file, for a user who started the client without a
// console (from Explorer, a shortcut, a desktop menu) and so has nowhere else to read why
// it did what it did.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_writer.hpp"

namespace hxd::platform {

// Lines appended to a file, each begun with the local time ("2024-05-01 08:30:00.123 ").
// When the next line would take the file past `limit` bytes it is renamed to `path` +
// ".1", replacing the one there, and a new file begun: the two never hold much more
// than twice the limit. A line longer than a file may hold is cut short. Failures to
// open or write are dropped, as the console's are; the next write tries again.
class ConsoleLog {
 public:
  struct Options {
    std::uint64_t limit = 1024 * 1024;
    // The time stamp of a line; tests fix it.
    std::function<std::string()> stamp;
  };
  explicit ConsoleLog(std::string path);
  ConsoleLog(std::string path, Options options);

  // Text as it went to the console: any number of lines, the last one possibly
  // unfinished (it is continued by the next write, without a second stamp).
  void write(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  void put(std::string_view bytes);
  bool open();

  const std::string path_;
  const Options options_;
  std::mutex mu;
  std::optional<FileWriter> file_;
  std::uint64_t size_ = 0;
  bool atLineStart_ = true;
  std::uint64_t lineSize_ = 0;  // of the line being written, its stamp included
  bool cut_ = false;            // the rest of that line is dropped
};

// "2024-05-01 08:30:00.123 " for `t` in the local time zone.
std::string logStamp(std::chrono::system_clock::time_point t);

// Whether the client's console output reaches nobody: no console attached and both
// standard output and standard error lead nowhere (closed, or the null device).
// Output to a terminal, a file or a pipe counts as read.
bool consoleUnseen();

// From now on every text given to writeOut and writeErr also goes to a ConsoleLog at
// `path`. Called once, when the profile directory is known.
void copyConsoleTo(std::string path);

// For writeOut and writeErr: hands `text` to the log, when there is one.
void copyToConsoleLog(std::string_view text);

}  // namespace hxd::platform
