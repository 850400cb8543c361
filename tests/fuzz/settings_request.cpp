// The settings service answers any program on the machine and, through DNS rebinding or
// cross-site posts, any web page in any browser. The input is one raw HTTP request; it
// goes through the service's request-to-response function with its guards.
//
// Besides memory and undefined-behaviour errors this checks what a hostile page must
// never get: markup of its own on the settings page, or a navigation of the window from
// a request that did not come from the service's own page.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/property.hpp"
#include "settings/activation_request.hpp"
#include "settings/server_conf.hpp"
#include "settings/settings_handler.hpp"
#include "settings/settings_page.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"
#include "util/text.hpp"

namespace {
namespace http = boost::beast::http;
using hxd::fuzz::require;

constexpr std::string_view serviceAddress = "http://127.0.0.1:17700";
constexpr std::string_view serverAddress = "http://127.0.0.1:8081";

const hxd::test::TempDir profile;

std::size_t tagOpenings(const std::string& text) { return std::count(text.begin(), text.end(), '<'); }

std::optional<hxd::settings::HttpRequest> parseRequest(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  boost::beast::error_code ec;
  auto rest = boost::asio::buffer(data, size);
  while (rest.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(rest, ec);
    if (ec == http::error::need_more) break;
    if (ec || used == 0) return std::nullopt;
    rest += used;
  }
  if (!parser.is_done()) {
    if (!parser.got_some()) return std::nullopt;
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return std::nullopt;
  }
  return parser.release();
}

bool fromOwnPage(const hxd::settings::HttpRequest& req) {
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    const std::string_view o = origin->value();
    if (!hxd::util::equalFold(o, "http://127.0.0.1:17700") && !hxd::util::equalFold(o, "http://localhost:17700")) {
      return false;
    }
  }
  if (auto site = req.find("Sec-Fetch-Site"); site != req.end()) {
    if (site->value() != "same-origin" && site->value() != "none") return false;
  }
  return req.method() == http::verb::post;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto req = parseRequest(data, size);
  if (!req) return 0;

  // Release checks that /api/version runs fail at once, without leaving the machine.
  static hxd::update::updater upd("0.0.61", {.updateBase = "http://127.0.0.1:0"});
  // A fresh record for every input, so that one input's connect never changes what the
  // next one sees.
  hxd::settings::serverConf conf(profile / "config.json", {}, std::string(serverAddress));
  bool navigated = false;
  bool activated = false;
  constexpr std::string_view secret = "5ec7e75ec7e7";
  hxd::settings::settingsHandler handler{conf,
                                         upd,
                                         [&navigated](std::string) { navigated = true; },
                                         std::string(serviceAddress),
                                         [&activated] {
                                           activated = true;
                                           return hxd::util::Status{};
                                         },
                                         [](const std::string&) { return hxd::util::Status{}; },
                                         std::string(secret)};

  hxd::settings::HttpResponse res = handler.handle(*req);
  res.prepare_payload();

  if (navigated) require(fromOwnPage(*req), "only the service's own page moves the window");
  if (activated) {
    const auto header = hxd::settings::activationSecretHeader;
    require(req->count(header) == 1 && (*req)[header] == secret, "only the holder of this run's secret activates");
  }
  if (res.result() == http::status::ok && res[http::field::content_type].starts_with("text/html")) {
    static const std::size_t plain = tagOpenings(hxd::settings::renderSettingsPage(serverAddress, {}, "", false));
    static const std::size_t warned = tagOpenings(hxd::settings::renderSettingsPage(serverAddress, {}, "x", false));
    const std::size_t tags = tagOpenings(res.body());
    require(tags == plain || tags == warned, "the request adds no markup to the settings page");
  }
  return 0;
}
