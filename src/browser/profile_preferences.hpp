#pragma once
// The client's settings in the browser profile's preferences file, written once before
// the browser starts.
#include <boost/json/object.hpp>
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// Reads the profile's preferences file once, applies both edits below and writes it once.
// A file that is not a JSON object gets the refusal alone: the rest of such a file is the
// browser's to repair. A `debugPort` of 0 (a browser that picks its own, as tests start it) refuses
// nothing. Writes only while the browser is not running. An error names the file.
util::Status preparePreferences(std::string_view profileDir, int debugPort);

// Lets the browser keep third-party cookies, unless a choice is already recorded. Current
// Chromium blocks them by default, which signs the user out of every application the web
// desktop embeds from another site. A "profile" member that is not an object is left
// alone. False when nothing changed.
bool allowThirdPartyCookies(boost::json::object& prefs);

// Refuses cookies and site data, and with them service workers, to every site on `port`
// (the browser's DevTools port), in place of such a refusal recorded for an earlier port.
// Pages run with the same-origin policy off, so a page may register a service worker with
// a script on the DevTools endpoint, and the browser fetches that script before anything
// can hold the worker: the refusal stops the registration before the fetch. Members on
// the way that are not objects are replaced.
void refuseSiteDataOnPort(boost::json::object& prefs, int port);

}  // namespace hxd::browser
