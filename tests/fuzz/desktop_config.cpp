// config.json is a file in the user's profile that other programs and older or newer
// clients may have written. What decodes must survive a save and a reload unchanged,
// and the addresses it holds reach the settings page as data, never as markup.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/property.hpp"
#include "settings/desktop_config.hpp"
#include "settings/settings_page.hpp"

namespace {
using hxd::fuzz::require;

std::size_t tagOpenings(const std::string& page) { return std::count(page.begin(), page.end(), '<'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = hxd::settings::decodeDesktopConfig(text);
  if (!cfg) return 0;
  const std::string saved = hxd::settings::encodeDesktopConfig(*cfg);
  auto reloaded = hxd::settings::decodeDesktopConfig(saved);
  require(reloaded.has_value(), "a saved configuration decodes", saved);
  require(*reloaded == *cfg, "a saved configuration decodes to what was saved", saved);

  static const std::size_t markup = tagOpenings(hxd::settings::renderSettingsPage("", {}, "", false));
  require(tagOpenings(hxd::settings::renderSettingsPage(cfg->URL, cfg->Recent, "", false)) == markup,
          "saved addresses add no markup to the settings page", saved);
  return 0;
}
