#pragma once
// File-system operations with the client's permission rules. Paths are UTF-8 text in
// the client; conversion to the platform's own form happens here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/error.hpp"

namespace hxd::platform {

std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& path);

// True when the file system can report the status of `path` (any kind of entry).
bool pathExists(std::string_view path);

// Creates the directory and any missing parents; the ones created get mode 0700.
util::Status createPrivateDirs(std::string_view path);

// Replaces the file's content without ever leaving it truncated: writes a temporary
// file beside it with `mode`, flushes it to disk and renames it over the target.
util::Status replaceFile(std::string_view path, std::string_view content, unsigned mode = 0600);

util::Result<std::string> readFile(std::string_view path);

// Renames `from` to `to`, replacing a file there; a running executable may be renamed.
// The rename has reached the disk when this returns (a failure to make sure of that
// after the rename itself succeeded is not reported: either name is whole). Errors
// read "rename <from> <to>: <cause>" with the system's own cause.
util::Status renameFile(std::string_view from, std::string_view to);

// Makes the file at `path` reachable at `aside` too, as far as the system allows for a
// running executable, and fails when anything is at `aside` already. POSIX: a second
// name for the same file, so that `path` never goes missing. Windows, which lets a
// running executable be renamed but not replaced: `path` is renamed to `aside`. On
// disk when this returns, like `renameFile`.
util::Status setAside(std::string_view path, std::string_view aside);

// Whether this user may change the file (when it exists) and the entries of the
// directory holding it, which replacing it by a rename needs. Windows consults the
// read-only attributes only.
bool writableByUser(std::string_view path);

// Deletes the entry at `path` and, when it is a directory, everything in it. A link
// inside, to a directory or to a file, is deleted as the link it is, never followed:
// nothing outside the tree is touched. A missing entry is no error. Errors read
// "remove <entry>: <cause>".
util::Status removeTree(std::string_view path);

// Where the entry at `path` leads when it is itself a symbolic link (on Windows any
// reparse point, directory junctions among them): POSIX gives the target as the link
// names it, Windows the path it resolves to; empty text when that cannot be read.
// nullopt when the entry is no link or cannot be looked at. Links on the way to the
// entry do not count.
std::optional<std::string> linkTarget(std::string_view path);

// The error of opening `path`, found to be a symbolic link, without following it:
// "<op> <path>: 是符号链接，拒绝跟随".
inline util::Error linkRefused(std::string_view op, std::string_view path) {
  return util::Error(std::string(op) + " " + std::string(path) + ": 是符号链接，拒绝跟随",
                     std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Whether a system error says that the file or a directory on its path does not exist.
bool notFound(std::error_code ec);

// Whether a system error says that another program holds the file for now, so that
// trying again shortly may work: on Windows a sharing or lock violation, or access
// denied (what a file opened without delete sharing, or one being deleted, gives a
// rename); on POSIX a busy resource.
bool fileBusy(std::error_code ec);

// The system's description of a file-system error, as UTF-8. (On Windows the standard
// library gives the system's messages in the local code page, not UTF-8.)
std::string errorText(const std::error_code& ec);

}  // namespace hxd::platform
