/*
 * File operations on UTF-8 path strings, whose failures come back as a Status or Result naming the
 * operation and the path. Content is replaced through a temporary file beside the target and a
 * rename, so a reader finds the old text or the complete new one. renameFile and setAside also
 * flush the directory of the new name through syncDirectoryOf.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/posix/sys_error.hpp"

namespace hxd::platform {
using posix::sysError;
namespace {
// A new or changed name is on disk only once its directory is.
void syncDirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, which means the current directory. The flush is best
  // effort: a failure here is not reported, as the rename or link has already happened.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string fromPath(const std::filesystem::path& path) { return path.string(); }

bool pathExists(std::string_view path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be
  // examined.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool writableByUser(std::string_view path) {
  const std::string file(path);
  const auto slash = file.find_last_of('/');
  // The directory part: "notes" gives ".", "/notes" gives "/", and "/a/notes" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  // A file that is not there yet is the directory's to allow.
  const bool fileWritable = ::access(file.c_str(), W_OK) == 0 || errno == ENOENT;
  // The directory must be writable even when the file is, since replacing a file by rename changes
  // the directory.
  return fileWritable && ::access(dir.c_str(), W_OK) == 0;
}

util::Status createPrivateDirs(std::string_view path) {
  std::string p(path);
  if (p.empty()) return util::fail("mkdir: empty path");
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    // An existing directory is accepted with whatever permissions it has; 0700 applies only to
    // those created here.
    if (S_ISDIR(st.st_mode)) return {};
    return util::fail(sysError("mkdir", p, ENOTDIR));
  }
  // Create parents first, then this directory.
  std::size_t slash = p.find_last_of('/');
  // Trailing slashes go first, or the parent would be the same directory again: "/a/b//" becomes
  // "/a/b", whose parent is "/a". A lone "/" is kept.
  while (slash != std::string::npos && slash > 0 && slash == p.size() - 1) {
    p.pop_back();
    slash = p.find_last_of('/');
  }
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = createPrivateDirs(std::string_view(p).substr(0, slash)); !parent) return parent;
  }
  // EEXIST is accepted because another process may create the directory after the check above.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return util::fail(sysError("mkdir", p, errno));
  return {};
}

util::Status replaceFile(std::string_view path, std::string_view content, unsigned mode) {
  std::string target(path);
  std::random_device rd;
  // In the target's own directory, because rename cannot cross file systems. The process id and a
  // random number keep concurrent writers apart, and O_EXCL refuses a name that is taken.
  std::string temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return util::fail(sysError("open", temp, errno));
  // Callers pass errno as an argument, so it is read before the cleanup here can change it.
  auto abandon = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return util::fail(sysError(op, temp, err));
  };
  ::fchmod(fd, mode);  // the umask must not widen or narrow what we asked for
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so that a crash cannot leave the target's name on content that
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon("sync", errno);
  // Does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return util::fail(sysError("close", temp, err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return util::fail(sysError("rename", target, err));
  }
  return {};
}

util::Result<std::string> readFile(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::fail(sysError("open", p, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return util::fail(sysError("read", p, err));
    }
    // Zero bytes is the end of the file, so an empty file yields an empty string and not an error.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

util::Status renameFile(std::string_view from, std::string_view to) {
  const std::string target(to);
  if (::rename(std::string(from).c_str(), target.c_str()) != 0) {
    return util::fail(sysError("rename", std::string(from) + " " + target, errno));
  }
  syncDirectoryOf(target);
  return {};
}

util::Status setAside(std::string_view path, std::string_view aside) {
  const std::string second(aside);
  // A hard link leaves the original name in place and, unlike rename, fails when the second name
  // already exists.
  if (::link(std::string(path).c_str(), second.c_str()) != 0) {
    return util::fail(sysError("link", std::string(path) + " " + second, errno));
  }
  syncDirectoryOf(second);
  return {};
}

util::Status removeTree(std::string_view path) {
  std::error_code ec;
  // Deletes a link as the link it is, and never descends through one.
  std::filesystem::remove_all(toPath(path), ec);
  // A path that does not exist is no error: removing nothing succeeds.
  if (ec) return util::fail(util::Error("remove " + std::string(path) + ": " + ec.message(), ec));
  return {};
}

std::optional<std::string> linkTarget(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // st_size is the target's length, except on file systems that report none.
  std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    // An empty string means a link that could not be read, while nullopt means there is no link at
    // the path.
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string errorText(const std::error_code& ec) { return ec.message(); }

bool notFound(std::error_code ec) { return ec == std::errc::no_such_file_or_directory; }

bool fileBusy(std::error_code ec) {
  // Text file busy is what Linux reports on opening a running executable for writing.
  return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
}

}  // namespace hxd::platform
