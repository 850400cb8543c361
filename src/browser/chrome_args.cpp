/*
 * Builds the browser's arguments from the three inputs, pasting each after its flag without shell
 * quoting, so a profile path with blanks stays whole only when every element is passed on as one
 * argument.
 */
#include "browser/chrome_args.hpp"

namespace hxd::browser {

std::vector<std::string> chromeArgs(std::string_view startAddress, std::string_view profileDir, int debugPort) {
  return {
      "--app=" + std::string(startAddress),
      "--user-data-dir=" + std::string(profileDir),
      "--remote-debugging-port=" + std::to_string(debugPort),
      "--remote-debugging-address=127.0.0.1",
      "--disable-web-security",
      "--disable-site-isolation-trials",
      "--disable-features=site-per-process,IsolateOrigins,ThirdPartyStoragePartitioning,SameSiteByDefaultCookies,"
      "CookiesWithoutSameSiteMustBeSecure,SameSiteDefaultChecksMethodRigorously",
      "--no-first-run",
      "--no-default-browser-check",
      "--test-type",
      "--window-size=1440,860",
  };
}

}  // namespace hxd::browser
