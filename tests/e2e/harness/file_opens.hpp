#pragma once
// Counts the openings of one file by any process, from the object's creation on: what a
// program that polls a file shows of its waiting.
#include <chrono>
#include <string>

namespace hxd::test {

class FileOpens {
 public:
  // Throws std::runtime_error when the file cannot be watched.
  explicit FileOpens(const std::string& path);
  ~FileOpens();
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  // True once the file has been opened `count` times; false after `limit`.
  bool waitFor(int count, std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
  int seen_ = 0;
};

}  // namespace hxd::test
