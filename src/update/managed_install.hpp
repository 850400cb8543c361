#pragma once
// Installs that only the system's package manager may replace. Such a client still
// looks for new versions, but its update action sends the user to the package manager
// instead of failing half-way through a replacement it may not make.
#include <string>
#include <string_view>

namespace hxd::update {

inline constexpr std::string_view packageManagedText = "此安装由系统软件包管理，请用软件包管理器更新";

// Whether the executable at `path` (absolute, links resolved) belongs to the package
// manager: it lies under /usr, which packages own (except /usr/local, the
// administrator's own), or, `writable` false, the user may not replace it where it is.
bool packageManaged(std::string_view path, bool writable);

// `packageManaged` for the file at `path` on this system. Always false on Windows,
// where no package manager installs the client.
bool managedInstall(const std::string& path);

}  // namespace hxd::update
