#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::browser {

// Where the system keeps programs, as start-up read it from the environment (the
// variable's name beside each; empty stands for unset) and from the system's register
// of installed programs.
struct ProgramPlaces {
  std::string programFiles;     // ProgramFiles
  std::string programFilesX86;  // ProgramFiles(x86)
  std::string localAppData;     // LocalAppData
  std::string searchPath;       // PATH
  // The paths registered for `registeredPrograms`, in that order, each program's as
  // platform::registeredAppPaths gives them (they may be quoted).
  std::vector<std::string> registeredPaths;
};

// The browsers' programs whose registered paths are tried, in this order. Chrome comes
// before Edge, as among the install locations: Edge comes with every Windows, so its
// registration says nothing of the user's choice, and Chrome's does.
inline constexpr std::array<std::string_view, 2> registeredPrograms{"chrome.exe", "msedge.exe"};

// The browser executable to start: the explicit path, else the one named by the
// environment (HALVIX_CHROME, as start-up read it), else the usual install locations
// under `places`, else the first of its registered paths that names a file, else the
// first known name in its search path. Either path, when given, decides: a missing file
// is an error then.
util::Result<std::string> findChrome(std::string_view explicitPath, std::string_view fromEnvironment,
                                     const ProgramPlaces& places);

}  // namespace hxd::browser
