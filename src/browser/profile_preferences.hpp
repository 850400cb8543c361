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

}  // namespace hxd::browser
