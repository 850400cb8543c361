#include "platform/file_lock.hpp"

// What does not depend on the system: each system's file takes, releases and writes.

namespace hxd::platform {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), removeWhenReleased_(other.removeWhenReleased_) {
  other.handle_ = closed;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    removeWhenReleased_ = other.removeWhenReleased_;
    other.handle_ = closed;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace hxd::platform
