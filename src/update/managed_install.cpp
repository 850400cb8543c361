#include "update/managed_install.hpp"

#include "platform/files.hpp"

namespace hxd::update {

bool packageManaged(std::string_view path, bool writable) {
  if (!writable) return true;
  return path.starts_with("/usr/") && !path.starts_with("/usr/local/");
}

bool managedInstall(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return packageManaged(path, platform::writableByUser(path));
#endif
}

}  // namespace hxd::update
