#include "platform/exclusive_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hxd::platform {
namespace {
util::Error sysError(std::string_view op, std::string_view path, int err) {
  return util::Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}
}  // namespace

util::Result<std::optional<ExclusiveLock>> ExclusiveLock::tryTake(std::string_view path) {
  const std::string p(path);
  // flock rather than fcntl locks: those belong to the process, so a second taker in the
  // same process would be granted the lock, and closing any descriptor of the file
  // anywhere in the process would drop it.
  for (;;) {
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return util::fail(sysError("open", p, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return std::nullopt;
      if (err == EINTR) continue;
      return util::fail(sysError("lock", p, err));
    }
    // The holder before us removes the file as it lets go. Having locked a file that
    // is no longer at the path locks nothing: open the path again.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return ExclusiveLock(fd, p);
    }
    ::close(fd);
  }
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = released;
}

ExclusiveLock::~ExclusiveLock() {
  if (handle_ == released) return;
  // Removed while still held, so that no one can lock this file after us.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
}

}  // namespace hxd::platform
