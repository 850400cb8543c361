#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/sys_error.hpp"

// flock rather than fcntl record locks: an flock lock belongs to the open file
// description, so closing some other descriptor of the same file in this process (a read
// of the lock file) cannot drop it, as it would drop an fcntl lock, and a second
// description opened in this very process is refused like another process. Descriptors
// are opened close-on-exec: a browser inheriting one would share the description and
// keep the lock after the client has gone.

namespace hxd::platform {
using posix::sysError;

namespace {

// Takes the lock on `fd` without waiting: true when taken, false when held elsewhere.
util::Result<bool> lockNow(int fd, std::string_view path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return util::fail(sysError("flock", path, errno));
}

}  // namespace

util::Result<std::optional<FileLock>> FileLock::tryTake(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::fail(sysError("open", p, errno));
  auto taken = lockNow(fd, p);
  if (!taken || !*taken) {
    ::close(fd);
    if (!taken) return util::fail(taken.error());
    return std::nullopt;
  }
  return std::optional<FileLock>(FileLock(fd, std::move(p)));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = closed;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = closed;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  // Closing the only descriptor of the description releases the lock.
  if (handle_ != closed) ::close(static_cast<int>(handle_));
  handle_ = closed;
}

util::Status FileLock::rewrite(std::string_view content) {
  const int fd = static_cast<int>(handle_);
  std::string_view rest = content;
  off_t at = 0;
  while (!rest.empty()) {
    ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(sysError("write", path_, errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  // Cut only after writing: a reader then sees the old text, a mix, or the new one,
  // never an empty file where there was a record.
  if (::ftruncate(fd, at) != 0) return util::fail(sysError("truncate", path_, errno));
  return {};
}

util::Result<bool> fileLockHeld(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return util::fail(sysError("open", p, errno));
  }
  auto taken = lockNow(fd, p);
  ::close(fd);
  if (!taken) return util::fail(taken.error());
  return !*taken;
}

}  // namespace hxd::platform
