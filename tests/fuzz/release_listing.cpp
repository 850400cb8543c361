// The listing page of the download tree is whatever the update server (or anyone on
// the path of a plain-http address) sends. The scan must find exactly what the
// expression it stands for finds, and the version order used to sort what it found
// must be a strict weak order, or the sort itself misbehaves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/property.hpp"
#include "update/release.hpp"

namespace {
using hxd::fuzz::require;
using hxd::update::newerThan;

// The regex search is quadratic on a page of unclosed links and recurses once per
// character of a match; the scan's cases all fit in a kilobyte, and larger pages would
// only slow the fuzzer down.
constexpr std::size_t regexLimit = 1024;
// Triples of names are compared, so only the first few take part.
constexpr std::size_t orderLimit = 8;

std::vector<std::string> regexLinks(const std::string& html) {
  static const std::regex pattern{std::string(hxd::update::versionLinkPattern)};
  std::vector<std::string> names;
  for (std::sregex_iterator it(html.begin(), html.end(), pattern), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

void checkOrder(const std::vector<std::string>& v) {
  const std::size_t n = v.size();
  std::vector<std::vector<bool>> newer(n, std::vector<bool>(n));
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) newer[a][b] = newerThan(v[a], v[b]);
  }
  auto equal = [&](std::size_t a, std::size_t b) { return !newer[a][b] && !newer[b][a]; };
  auto triple = [&](std::size_t a, std::size_t b, std::size_t c) { return v[a] + " " + v[b] + " " + v[c]; };
  for (std::size_t a = 0; a < n; ++a) {
    require(!newer[a][a], "no version is newer than itself", v[a]);
    for (std::size_t b = 0; b < n; ++b) {
      if (newer[a][b] && newer[b][a]) require(false, "two versions are not each newer than the other", triple(a, b, b));
      for (std::size_t c = 0; c < n; ++c) {
        if (newer[a][b] && newer[b][c] && !newer[a][c]) require(false, "newer is transitive", triple(a, b, c));
        if (equal(a, b) && equal(b, c) && !equal(a, c)) require(false, "equal rank is transitive", triple(a, b, c));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names = hxd::update::findVersionLinks(html);
  if (size <= regexLimit) require(names == regexLinks(html), "the scan finds what the expression finds");

  std::erase_if(names, [](const std::string& n) { return !hxd::update::parseVersion(n); });
  names.resize(std::min(names.size(), orderLimit));
  checkOrder(names);
  return 0;
}
