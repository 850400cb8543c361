#pragma once
// Whether an address lies on an origin. An address that merely begins with the origin's
// text lies elsewhere: "http://127.0.0.1:80810/" (a longer port),
// "https://desk.example.com.evil.test/" (a longer host) and
// "http://127.0.0.1:8081@evil.test/" (user information) are other sites.
#include <string_view>

#include "util/url_parts.hpp"

namespace hxd::util {

// True when the origin of `url`, read as the browser reads it (util::readUrl), is
// `origin`, as readUrl serialises origins (scheme "://" host, with its port unless it is
// the scheme's default, no trailing slash). They compare without regard to ASCII case. An
// empty origin holds no address, and an address that readUrl refuses lies on none.
bool onOrigin(std::string_view url, std::string_view origin);
bool onOrigin(const UrlParts& url, std::string_view origin);

}  // namespace hxd::util
