#pragma once
// Which requests the settings service answers at all, and which may change something.
// The service listens on loopback only, but any web page in any browser on the machine
// can send requests there: through DNS rebinding (a foreign name that resolves to
// 127.0.0.1, which the browser then treats as that foreign site) or as a cross-site form
// post. Both are refused here.
#include "settings/settings_handler.hpp"

namespace hxd::settings {

// True when the Host header names the service itself: "127.0.0.1:<port>" or
// "localhost:<port>" (the port of `address`, "http://127.0.0.1:<port>").
bool addressedToService(const HttpRequest& req, std::string_view address);

// True when a request may change state: its Origin, when present, is the service's own
// origin as the request addressed it, and its Sec-Fetch-Site, when present, is
// "same-origin" or "none". Call only after `addressedToService` held.
bool fromServicePage(const HttpRequest& req);

}  // namespace hxd::settings
