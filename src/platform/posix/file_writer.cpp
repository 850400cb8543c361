/*
 * Owns one descriptor open for writing, from createNew or openAppend until close or the
 * destructor. The handle is the only state that tells an open writer from a finished one: closing
 * or moving away sets it to closed, and write, sync and close then fail with EBADF instead of
 * touching a descriptor number that may since belong to another file.
 */
#include "platform/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/sys_error.hpp"

namespace hxd::platform {
using posix::sysError;

util::Result<FileWriter> FileWriter::createNew(std::string_view path, unsigned mode) {
  std::string p(path);
  // O_EXCL also refuses a symbolic link planted at the path.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return util::fail(sysError("open", p, errno));
  // The umask must neither widen nor narrow the bits asked for.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Kept before the cleanup calls, which may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(p.c_str());
    return util::fail(sysError("chmod", p, err));
  }
  return FileWriter(fd, std::move(p));
}

util::Result<FileWriter> FileWriter::openAppend(std::string_view path, unsigned mode) {
  std::string p(path);
  // The mode matters only when this call creates the file, and the umask still narrows it here.
  // O_APPEND puts each write at the current end, even when another process has added to the file.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return util::fail(sysError("open", p, errno));
  return FileWriter(fd, std::move(p));
}

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = closed;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its descriptor would leak; an error from that close
    // is dropped.
    if (handle_ != closed) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = closed;
  }
  return *this;
}

FileWriter::~FileWriter() {
  // A close error is lost here, so a caller that needs to know of it calls close() first.
  if (handle_ != closed) ::close(static_cast<int>(handle_));
}

util::Status FileWriter::write(std::string_view bytes) {
  if (handle_ == closed) return util::fail(sysError("write", path_, EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(sysError("write", path_, errno));
    }
    // A write may take only part of the bytes: if 3 of 10 go out, the next round sends the other
    // 7. After an error, the part already written stays in the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

util::Status FileWriter::sync() {
  if (handle_ == closed) return util::fail(sysError("sync", path_, EBADF));
  if (::fsync(static_cast<int>(handle_)) != 0) return util::fail(sysError("sync", path_, errno));
  return {};
}

util::Status FileWriter::close() {
  if (handle_ == closed) return util::fail(sysError("close", path_, EBADF));
  int fd = static_cast<int>(handle_);
  // Marked closed before the call, so the destructor cannot close the same number again, even when
  // this close fails.
  handle_ = closed;
  // Linux releases the descriptor even when close reports an error, so no retry.
  if (::close(fd) != 0) return util::fail(sysError("close", path_, errno));
  return {};
}

}  // namespace hxd::platform
