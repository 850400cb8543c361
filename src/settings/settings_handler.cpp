#include "settings/settings_handler.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <optional>

#include "settings/activation_request.hpp"
#include "settings/request_guard.hpp"
#include "settings/server_address.hpp"
#include "settings/settings_page.hpp"
#include "util/json.hpp"

namespace hxd::settings {
namespace {
namespace http = boost::beast::http;
namespace urls = boost::urls;
namespace bj = boost::json;

constexpr std::string_view jsonType = "application/json";

HttpResponse reply(http::status status, std::string_view contentType, std::string body) {
  HttpResponse res{status, 11};
  res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

HttpResponse plainText(http::status status, std::string body) {
  HttpResponse res = reply(status, "text/plain; charset=utf-8", std::move(body));
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

// {"error":<text>,"ok":false}: keys in alphabetical order, HTML-safe.
HttpResponse refusal(http::status status, std::string_view text) {
  return reply(status, jsonType, util::json::write(bj::object{{"error", text}, {"ok", false}}));
}

// The first value of query parameter `name`, decoded; empty when absent.
std::string queryValue(const urls::url_view& target, std::string_view name) {
  auto params = target.params();
  auto it = params.find(name);
  return it == params.end() ? std::string() : std::string((*it).value);
}

// The url member of the body's first JSON value, as a decoder into a record with one
// string field reads it: null and a missing member give "", other types fail.
std::optional<std::string> bodyURL(std::string_view body) {
  auto value = util::json::parseFirst(body.substr(0, connectBodyLimit));
  if (!value) return std::nullopt;
  if (value->is_null()) return std::string();
  if (!value->is_object()) return std::nullopt;
  std::string typeError;
  auto url = util::json::memberString(*value, "url", &typeError);
  if (!typeError.empty()) return std::nullopt;
  return url.value_or("");
}

HttpResponse page(const settingsHandler& h, const urls::url_view& target) {
  if (target.path() != "/") return plainText(http::status::not_found, "404 page not found\n");
  HttpResponse res = reply(http::status::ok, "text/html; charset=utf-8",
                           renderSettingsPage(h.conf.Current(), h.conf.recentList(), queryValue(target, "unreachable"),
                                              queryValue(target, "pick") == "1"));
  res.set(http::field::cache_control, "no-store");
  return res;
}

HttpResponse badBody() {
  return reply(http::status::bad_request, jsonType, R"({"ok":false,"error":"请求体不是合法 JSON"})");
}

// The answer to a request for a change that is not a POST from the service's own page.
std::optional<HttpResponse> refuseChange(const HttpRequest& req) {
  if (req.method() != http::verb::post) {
    return reply(http::status::method_not_allowed, jsonType, R"({"ok":false,"error":"仅支持 POST"})");
  }
  if (!fromServicePage(req)) return refusal(http::status::forbidden, "拒绝来自其它网页的请求");
  return std::nullopt;
}

// Compared in time that does not depend on where the texts differ.
bool holdsSecret(const HttpRequest& req, std::string_view secret) {
  if (secret.empty() || req.count(activationSecretHeader) != 1) return false;
  std::string_view given = req[activationSecretHeader];
  if (given.size() != secret.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) differs |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return differs == 0;
}

HttpResponse connect(const settingsHandler& h, const HttpRequest& req) {
  if (auto refused = refuseChange(req)) return *refused;
  auto url = bodyURL(req.body());
  if (!url) return badBody();
  // Asked before anything is saved, of the address that would be.
  if (auto normalized = normalizeTargetURL(*url)) {
    util::Status agreed = h.consent ? h.consent(*normalized) : util::fail("客户端无法向用户确认");
    if (!agreed) return refusal(http::status::forbidden, agreed.error().text);
  }
  auto address = h.conf.Connect(*url);
  if (!address) return refusal(http::status::bad_request, address.error().text);
  // The window is sent on its way before the page hears of success.
  h.nav(*address);
  return reply(http::status::ok, jsonType, util::json::write(bj::object{{"ok", true}, {"url", *address}}));
}

HttpResponse version(const settingsHandler& h, const HttpRequest& req, const urls::url_view& target) {
  if (req.method() != http::verb::get) {
    HttpResponse res = reply(http::status::method_not_allowed, jsonType, R"({"error":"仅支持 GET"})");
    res.set(http::field::cache_control, "no-store");
    return res;
  }
  if (queryValue(target, "fresh") == "1" || h.upd.stale()) h.upd.check();
  HttpResponse res = reply(http::status::ok, jsonType, update::writeJSON(h.upd.state()));
  res.set(http::field::cache_control, "no-store");
  return res;
}

HttpResponse startUpdate(const settingsHandler& h, const HttpRequest& req) {
  if (auto refused = refuseChange(req)) return *refused;
  if (auto started = h.upd.start(); !started) return refusal(http::status::conflict, started.error().text);
  return reply(http::status::ok, jsonType, R"({"ok":true})");
}

// A later start of the client on this profile hands over to this one: the main window
// comes to the front and, when that start was given an address, goes there for this run
// only, as -url never is saved.
HttpResponse activateWindow(const settingsHandler& h, const HttpRequest& req) {
  if (auto refused = refuseChange(req)) return *refused;
  if (!holdsSecret(req, h.activationSecret)) return refusal(http::status::forbidden, "拒绝未持有本机客户端凭据的请求");
  auto url = bodyURL(req.body());
  if (!url) return badBody();
  std::string address;
  if (!url->empty()) {
    auto normalized = normalizeTargetURL(*url);
    if (!normalized) return refusal(http::status::bad_request, normalized.error().text);
    address = std::move(*normalized);
  }
  if (auto shown = h.activate(); !shown) return refusal(http::status::conflict, shown.error().text);
  if (!address.empty()) {
    // The server in use follows, or the window would be brought back from the new one.
    // The window's destination is set first: a navigation of the former server that is
    // judged after the change (begun before this request) is then sent on to the address
    // asked for, not to the new server's root.
    h.nav(address);
    h.conf.Adopt(address);
  }
  return reply(http::status::ok, jsonType, R"({"ok":true})");
}

}  // namespace

HttpResponse settingsHandler::handle(const HttpRequest& req) const {
  if (!addressedToService(req, address)) return plainText(http::status::forbidden, "403 forbidden");
  auto target = urls::parse_origin_form(req.target());
  if (!target) return plainText(http::status::bad_request, "400 bad request");
  const auto path = target->path();
  if (path == "/api/connect") return connect(*this, req);
  if (path == "/api/version") return version(*this, req, *target);
  if (path == "/api/update") return startUpdate(*this, req);
  if (path == "/api/activate") return activateWindow(*this, req);
  return page(*this, *target);
}

}  // namespace hxd::settings
