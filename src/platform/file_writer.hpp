#pragma once
// A file written piece by piece, with errors that name the operation and the path.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace hxd::platform {

class FileWriter {
 public:
  // Creates a new file with exactly the permission bits `mode`; fails when anything is
  // at `path` already, so that no other writer shares the file.
  static util::Result<FileWriter> createNew(std::string_view path, unsigned mode);
  // Opens the file at `path` to add to its end, creating it with `mode` when it is not
  // there. A symbolic link at `path` is refused, not followed. Other processes may
  // write to it, read it and rename it meanwhile.
  static util::Result<FileWriter> openAppend(std::string_view path, unsigned mode);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes the file if still open, ignoring errors

  // Writes all of `bytes` or fails.
  util::Status write(std::string_view bytes);
  // Flushes what was written to the storage device.
  util::Status sync();
  // Closes the file; the writer is unusable afterwards, whatever the result.
  util::Status close();

 private:
  FileWriter(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  static constexpr std::intptr_t closed = -1;
  std::intptr_t handle_ = closed;
  std::string path_;
};

}  // namespace hxd::platform
