#include "reset/profile_dir.hpp"

#include <filesystem>
#include <system_error>

#include "platform/files.hpp"

namespace hxd::reset {
namespace fs = std::filesystem;
namespace {

fs::path withoutTrailingSeparators(fs::path p) {
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

fs::path normalDir(std::string_view path) {
  std::error_code ec;
  fs::path p = platform::toPath(path);
  fs::path abs = fs::absolute(p, ec);
  return withoutTrailingSeparators((ec ? p : abs).lexically_normal());
}

// `p` without "." steps and empty ones. ".." steps stay: after a directory link they lead
// elsewhere than a textual step back would, and the client goes where the system leads.
fs::path withoutDotSteps(const fs::path& p) {
  fs::path out = p.root_path();
  for (const auto& step : p.relative_path()) {
    if (step != "." && !step.empty()) out /= step;
  }
  return out;
}

}  // namespace

std::string defaultProfileDir(std::string_view home) {
  return platform::fromPath(platform::toPath(home) / ".halvix-desktop");
}

std::string absoluteDir(std::string_view path) {
  std::error_code ec;
  fs::path abs = fs::absolute(platform::toPath(path), ec);
  if (ec) return std::string(path);
  return platform::fromPath(withoutTrailingSeparators(withoutDotSteps(abs)));
}

bool sameDirText(std::string_view a, std::string_view b) {
  return withoutTrailingSeparators(platform::toPath(a)) == withoutTrailingSeparators(platform::toPath(b));
}

bool isRootOrHome(std::string_view dir, std::string_view home) {
  fs::path d = normalDir(dir);
  fs::path h = normalDir(home);
  if (d == d.root_path() || d == h) return true;
  std::error_code ec;
  return fs::equivalent(d, h, ec) || fs::equivalent(d, d.root_path(), ec);
}

}  // namespace hxd::reset
