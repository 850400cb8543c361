#include "util/origin.hpp"

#include "util/text.hpp"

namespace hxd::util {

bool onOrigin(std::string_view url, std::string_view origin) {
  if (origin.empty()) return false;
  auto parts = readUrl(url);
  return parts && onOrigin(*parts, origin);
}

bool onOrigin(const UrlParts& url, std::string_view origin) { return !origin.empty() && equalFold(url.origin, origin); }

}  // namespace hxd::util
