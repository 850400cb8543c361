#pragma once
// An exclusive lock on a file that lasts as long as its holder: the operating system
// releases it when the holding process ends, however it ends, so a crash leaves no stale
// lock behind. It is advisory: it keeps out only those who ask for the same lock, and
// the file stays readable by anyone while it is held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

class FileLock {
 public:
  // Takes the lock on `path` without waiting, creating the file (mode 0600) when it is
  // missing. nullopt when another holder, in this process or another, has it; an error
  // when the file cannot be opened or the system refuses to lock it. A symbolic link at
  // `path` is never followed: it is an error naming the path (see `linkRefused`).
  static util::Result<std::optional<FileLock>> tryTake(std::string_view path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

  // Replaces the file's content in place. The file itself must stay, since the lock
  // belongs to it: a file renamed over it would be a new, unlocked one. A reader may
  // see the content half written and must tolerate that.
  util::Status rewrite(std::string_view content);

  // Makes letting go remove the file too, for a lock that only guards an action: a
  // holder that took the file just before then sees it gone and tries anew, and a file
  // that a new holder has open stays. A holder that dies leaves the file behind.
  void removeWhenReleased() { removeWhenReleased_ = true; }

 private:
  FileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release() noexcept;
  static constexpr std::intptr_t closed = -1;
  std::intptr_t handle_ = closed;
  std::string path_;
  bool removeWhenReleased_ = false;
};

// Whether some holder has the lock on `path` right now; false when the file is missing.
// Finding out takes the lock for a moment when it is free, and creates nothing. A
// symbolic link at `path` is an error, as for `tryTake`.
util::Result<bool> fileLockHeld(std::string_view path);

}  // namespace hxd::platform
