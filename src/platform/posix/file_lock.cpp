#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/posix/sys_error.hpp"

// flock rather than fcntl record locks: an flock lock belongs to the open file
// description, so closing some other descriptor of the same file in this process (a read
// of the lock file) cannot drop it, as it would drop an fcntl lock, and a second
// description opened in this very process is refused like another process. Descriptors
// are opened close-on-exec: a browser inheriting one would share the description and
// keep the lock after the client has gone. They never follow a symbolic link at the
// lock's path: whoever planted one there would have the client rewrite, or lock, the
// file it leads to.

namespace hxd::platform {
using posix::sysError;

namespace {

// Takes the lock on `fd` without waiting: true when taken, false when held elsewhere.
util::Result<bool> lockNow(int fd, std::string_view path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return util::fail(sysError("flock", path, errno));
}

// Whether `path` still names the file open on `fd`: a holder may remove the lock file
// before letting go, and a lock then taken on the removed file keeps out nobody.
bool stillNamed(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// The error of an open of `path` that failed with `err`.
util::Error openError(const std::string& path, int err) {
  struct stat st {};
  // O_NOFOLLOW reports a link as a loop; the message says what it is.
  if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return linkRefused("open", path);
  return sysError("open", path, err);
}

}  // namespace

util::Result<std::optional<FileLock>> FileLock::tryTake(std::string_view path) {
  std::string p(path);
  // Each round that loses to a removal sees a newer file; a few rounds are plenty.
  for (int round = 0; round < 8; ++round) {
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return util::fail(openError(p, errno));
    auto taken = lockNow(fd, p);
    if (!taken || !*taken) {
      ::close(fd);
      if (!taken) return util::fail(taken.error());
      return std::nullopt;
    }
    if (stillNamed(fd, p)) return std::optional<FileLock>(FileLock(fd, std::move(p)));
    ::close(fd);
  }
  return std::nullopt;
}

void FileLock::release() noexcept {
  if (handle_ == closed) return;
  // Removed while still held: whoever opened the file meanwhile finds it no longer named.
  if (removeWhenReleased_) ::unlink(path_.c_str());
  // Closing the only descriptor of the description releases the lock.
  ::close(static_cast<int>(handle_));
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
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return util::fail(openError(p, errno));
  }
  auto taken = lockNow(fd, p);
  ::close(fd);
  HXD_TRY(taken);
  return !*taken;
}

}  // namespace hxd::platform
