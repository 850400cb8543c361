#pragma once
// Release discovery: the download tree's base address, the version directories its
// platform listing links to, the order of version strings, and small text files such as
// the checksum published beside each executable.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/traits.hpp"
#include "util/error.hpp"

namespace hxd::update {

// The tree's platform directory and the executable's name in each version directory.
inline constexpr std::string_view platformSegment = platform::systemName;
inline const std::string executableName =
    "halvix-desktop-" + std::string(platform::systemName) + std::string(platform::executableSuffix);

inline constexpr std::string_view defaultUpdateBase = "https://dl.halvix.net/halvix/cli";

// The release tree's address from `configured` (HALVIX_DESKTOP_UPDATE_URL as start-up
// read it) without surrounding white space and trailing "/", when it holds anything
// else; otherwise the built-in address. Never ends in "/".
std::string updateBase(std::string_view configured);

// The numbers of a version string: an optional lower-case "v", two or more decimal
// numbers (each fitting a signed 64-bit integer) joined by ".", and an optional suffix
// starting with "-" or "+" that takes no part in ordering. nullopt for anything else.
std::optional<std::vector<std::int64_t>> parseVersion(std::string_view text);

// True when `a` is strictly newer than `b`. Missing positions count as 0 (1.2 equals
// 1.2.0); a non-version is never newer, and every version is newer than a non-version.
bool newerThan(std::string_view a, std::string_view b);

// What marks a version directory in a listing page; its one group is the directory
// name. `findVersionLinks` is the matcher for exactly this expression.
inline constexpr std::string_view versionLinkPattern = "href=\"([0-9][^\"/]*)/\"";

// The group of every non-overlapping match of `versionLinkPattern` in `html`, in order.
// A linear scan: backtracking regex engines recurse once per character of a match and
// overflow the stack on a hostile megabyte-long name.
std::vector<std::string> findVersionLinks(std::string_view html);

inline constexpr std::size_t listingLimit = 1 << 20;
inline constexpr std::size_t textLimit = 4096;

// The version directories in the listing at base + "/" + platform + "/", newest first
// (names of equal rank in no defined order), fetched through `proxies`. Reads at most
// `listingLimit` bytes of it.
// Errors: the transport error unchanged, "版本目录拉取失败：HTTP <status>" for a status
// other than 200, or "版本目录为空或格式不符" when no version link is found.
util::Result<std::vector<std::string>> listRemoteVersions(std::string_view base, std::string_view platform,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(10),
                                                          const platform::ProxySettings& proxies = {});

// The first `textLimit` bytes of the body at `url` exactly as served, for files whose
// bytes are signed. Errors as `fetchText`.
util::Result<std::string> fetchExact(std::string_view url, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                     const platform::ProxySettings& proxies = {});

// The first `textLimit` bytes of the body at `url` (fetched through `proxies`) without
// surrounding white space.
// Errors: the transport error unchanged, or "HTTP <status>" for a status other than 200.
util::Result<std::string> fetchText(std::string_view url, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                    const platform::ProxySettings& proxies = {});

}  // namespace hxd::update
