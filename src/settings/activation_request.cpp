#include "settings/activation_request.hpp"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "util/format.hpp"
#include "util/json.hpp"
#include "util/loopback_http.hpp"
#include "util/url_parts.hpp"

namespace hxd::settings {
namespace {
namespace http = boost::beast::http;
using clock = std::chrono::steady_clock;

constexpr auto retrySpacing = std::chrono::milliseconds(200);

// The service listens on 127.0.0.1 only, so an address naming anything else is not one
// of its addresses.
util::Result<unsigned short> servicePort(std::string_view address) {
  auto url = util::readUrl(address);
  if (!url || url->scheme != "http" || url->host != "127.0.0.1" || !url->portWritten() || url->port == 0 ||
      !url->path.empty() || url->userinfo || url->query || url->fragment) {
    return util::fail(util::format("设置页地址无效: %s", address));
  }
  return static_cast<unsigned short>(url->port);
}

// Why the service did not do what was asked; nullopt for its {"ok":true}.
std::optional<std::string> refusalOf(const util::LoopbackResponse& res) {
  auto body = util::json::parse(res.body());
  if (res.result() == http::status::ok && body && util::json::memberBool(*body, "ok") == true) return std::nullopt;
  if (body) {
    if (auto text = util::json::memberString(*body, "error")) return *text;
  }
  return util::format("设置页服务应答 %d", res.result_int());
}

}  // namespace

util::Status requestActivation(std::string_view address, std::string_view secret, std::string_view url,
                               clock::time_point deadline) {
  HXD_TRY_ASSIGN(const auto port, servicePort(address));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  util::LoopbackRequest req{http::verb::post, "/api/activate", 11};
  req.set(http::field::host, host);
  req.set(http::field::origin, "http://" + host);
  req.set(http::field::content_type, "application/json");
  req.set(activationSecretHeader, secret);
  req.body() = url.empty() ? std::string("{}") : util::json::write(boost::json::object{{"url", url}});
  req.prepare_payload();
  // A retry that runs into the deadline says less than the answer before it: the service
  // was there and said why it could not do it yet.
  std::optional<std::string> lastRefusal;
  for (;;) {
    auto res = util::loopbackExchange(port, req, deadline);
    if (!res) return lastRefusal ? util::fail(*lastRefusal) : util::fail(res.error());
    auto refused = refusalOf(*res);
    if (!refused) return {};
    lastRefusal = refused;
    if (res->result() != http::status::conflict || clock::now() + retrySpacing >= deadline) {
      return util::fail(*refused);
    }
    std::this_thread::sleep_for(retrySpacing);
  }
}

}  // namespace hxd::settings
