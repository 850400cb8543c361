/*
 * Decides from path and write access alone, with a wrapper that supplies this system's answers.
 */
#include "update/managed_install.hpp"

#include "platform/files.hpp"
#include "platform/traits.hpp"

namespace hxd::update {

bool packageManaged(std::string_view path, bool writable) {
  if (!writable) return true;
  // The trailing slash keeps a sibling such as /usr2/app from matching.
  return path.starts_with("/usr/") && !path.starts_with("/usr/local/");
}

bool managedInstall(const std::string& path) {
  return platform::packageManagedInstalls && packageManaged(path, platform::writableByUser(path));
}

}  // namespace hxd::update
