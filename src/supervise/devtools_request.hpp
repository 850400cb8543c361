#pragma once
// Page requests aimed at the browser's own DevTools endpoint. Pages run with the
// same-origin policy off, so a page that reached the endpoint could list every target,
// open new ones and close the app window; interception refuses such requests.
#include <string_view>

namespace hxd::supervise {

// True when `url`, read as the browser reads it (util::readUrl; one it refuses names
// nothing), names `debugPort`, written or as its scheme's default, on a host that
// reaches the endpoint on 127.0.0.1: that address in any of its forms, "localhost" and
// its subdomains (which the browser resolves to loopback itself), the unspecified
// addresses (which connect to the local host), and those addresses in IPv6 form.
bool aimsAtDevtools(std::string_view url, int debugPort);

}  // namespace hxd::supervise
