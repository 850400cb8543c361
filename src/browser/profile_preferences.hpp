#pragma once
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// Lets the browser keep third-party cookies in the client's profile, unless a choice is
// already recorded there. Current Chromium blocks them by default, which signs the user
// out of every application the web desktop embeds from another site. Writes only while
// the browser is not running; a preferences file that is not a JSON object is left to
// the browser.
util::Status allowThirdPartyCookies(std::string_view profileDir);

// Refuses cookies and site data, and with them service workers, to every site on `port`
// (the browser's DevTools port), in place of such a refusal recorded for an earlier port.
// Pages run with the same-origin policy off, so a page may register a service worker with
// a script on the DevTools endpoint, and the browser fetches that script before anything
// can hold the worker: the refusal stops the registration before the fetch. A file that
// is not a JSON object is replaced by one with the refusal alone. Writes only while the
// browser is not running.
util::Status refuseSiteDataOnPort(std::string_view profileDir, int port);

}  // namespace hxd::browser
