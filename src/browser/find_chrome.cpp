#include "browser/find_chrome.hpp"

#include <array>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace hxd::browser {
namespace {

struct InstallLocation {
  std::string ProgramPlaces::*base;
  std::array<std::string_view, 4> parts;
};

constexpr std::array<InstallLocation, 4> installLocations{{
    {&ProgramPlaces::programFiles, {"Google", "Chrome", "Application", "chrome.exe"}},
    {&ProgramPlaces::programFilesX86, {"Google", "Chrome", "Application", "chrome.exe"}},
    {&ProgramPlaces::localAppData, {"Google", "Chrome", "Application", "chrome.exe"}},
    {&ProgramPlaces::programFilesX86, {"Microsoft", "Edge", "Application", "msedge.exe"}},
}};

// A registered path, without the quotes that may enclose it.
std::string_view unquoted(std::string_view registered) {
  std::string_view path = util::trimSpace(registered);
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  return path;
}

constexpr std::array<std::string_view, 6> searchNames{
    "chrome", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge"};

}  // namespace

util::Result<std::string> findChrome(std::string_view explicitPath, std::string_view fromEnvironment,
                                     const ProgramPlaces& places) {
  std::string named(!explicitPath.empty() ? explicitPath : fromEnvironment);
  if (!named.empty()) {
    if (platform::pathExists(named)) return named;
    return util::fail(util::format("指定的浏览器不存在: %s", named));
  }

  for (const auto& loc : installLocations) {
    const std::string& base = places.*loc.base;
    // An unset base would turn the location into a path relative to the working
    // directory, which is not an install location at all.
    if (base.empty()) continue;
    std::filesystem::path candidate = platform::toPath(base);
    for (auto part : loc.parts) candidate /= platform::toPath(part);
    std::string text = platform::fromPath(candidate);
    if (platform::pathExists(text)) return text;
  }

  // A browser installed elsewhere than its installer's default is found by its
  // registration. One that has been removed may have left its registration behind, and
  // a relative path would resolve in the working directory: neither names a browser.
  for (const auto& registered : places.registeredPaths) {
    std::string path(unquoted(registered));
    if (platform::toPath(path).is_absolute() && platform::pathExists(path)) return path;
  }

  for (auto name : searchNames) {
    if (auto found = platform::lookPath(name, places.searchPath)) return *found;
  }
  return util::fail("未找到 Chrome/Chromium/Edge，请用 -chrome 指定可执行文件路径");
}

}  // namespace hxd::browser
