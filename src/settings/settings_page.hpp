#pragma once
// The settings page: the embedded template filled for one request.
#include <string>
#include <string_view>
#include <vector>

namespace hxd::settings {

// The page for the current address, the recent list (possibly empty), the address that
// could not be opened (empty for none) and the mode: the pick page when `pick` is set,
// else the settings page. Addresses reach the page only as HTML-safe JSON or escaped
// text, never as markup.
std::string renderSettingsPage(std::string_view current, const std::vector<std::string>& recent,
                               std::string_view unreachable, bool pick);

// `s` with &, ', <, > and " written as &amp; &#39; &lt; &gt; &#34;.
std::string htmlEscape(std::string_view s);

}  // namespace hxd::settings
