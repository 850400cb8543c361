#pragma once
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// Where the system keeps programs, as start-up read it from the environment (the
// variable's name beside each; empty stands for unset).
struct ProgramPlaces {
  std::string programFiles;     // ProgramFiles
  std::string programFilesX86;  // ProgramFiles(x86)
  std::string localAppData;     // LocalAppData
  std::string searchPath;       // PATH
};

// The browser executable to start: the explicit path, else the one named by the
// environment (HALVIX_CHROME, as start-up read it), else the usual install locations
// under `places`, else the first known name in its search path. Either path, when
// given, decides: a missing file is an error then.
util::Result<std::string> findChrome(std::string_view explicitPath, std::string_view fromEnvironment,
                                     const ProgramPlaces& places);

}  // namespace hxd::browser
