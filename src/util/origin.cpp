#include "util/origin.hpp"

#include "util/text.hpp"

namespace hxd::util {

bool onOrigin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !startsWithFold(url, origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace hxd::util
