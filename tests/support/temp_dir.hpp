/*
 * Gives a test a directory of its own that lasts as long as the object.
 */
#pragma once
#include <filesystem>
#include <random>
#include <string>

namespace hxd::test {

// A fresh directory under the system's temporary directory, or under `base`, removed
// with its content.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::random_device rd;
    path_ = base / ("hxd-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away write access to the directory, which would stop remove_all. The
    // overloads with ec keep a failed clean-up from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // An absolute `name` replaces the directory instead of extending it.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace hxd::test
