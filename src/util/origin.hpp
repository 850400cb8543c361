#pragma once
// Whether an address lies on an origin. An address that merely begins with the origin's
// text lies elsewhere: "http://127.0.0.1:80810/" (a longer port),
// "https://desk.example.com.evil.test/" (a longer host) and
// "http://127.0.0.1:8081@evil.test/" (user information) are other sites.
#include <string_view>

namespace hxd::util {

// True when `url` is `origin` (scheme "://" host, with its port when it has one, no
// trailing slash) or continues right after it with "/", "?" or "#". Scheme and host
// compare without regard to ASCII case, as they do in a URL. An empty origin holds no
// address.
bool onOrigin(std::string_view url, std::string_view origin);

}  // namespace hxd::util
