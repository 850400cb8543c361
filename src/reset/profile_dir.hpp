#pragma once
// Which directory a profile path names, as the reset command compares them.
#include <string>
#include <string_view>

namespace hxd::reset {

// The client's default profile directory, ".halvix-desktop" in the home directory.
std::string defaultProfileDir(std::string_view home);

// `path` made absolute against the working directory, without "." steps, doubled
// separators or trailing ones (so "./p/" and "p" name one directory, and a directory link
// is handled as the link); ".." steps are kept. Unchanged when that fails.
std::string absoluteDir(std::string_view path);

// Whether two absolute directory texts name the same directory as written: equal once
// trailing separators are ignored.
bool sameDirText(std::string_view a, std::string_view b);

// Whether clearing `dir` would clear the file-system root or the home directory itself,
// however either is written or reached through links.
bool isRootOrHome(std::string_view dir, std::string_view home);

}  // namespace hxd::reset
