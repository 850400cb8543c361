#pragma once
// The settings service's routes as one function of request to response: the page at
// "/", and the JSON endpoints /api/connect, /api/version, /api/update and /api/activate.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "settings/server_conf.hpp"
#include "update/updater.hpp"
#include "util/error.hpp"

namespace hxd::settings {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// /api/connect decodes at most this many bytes of its body.
inline constexpr std::size_t connectBodyLimit = 4096;

// Why /api/activate cannot bring the main window forward before the browser has shown it.
inline constexpr std::string_view noMainWindowText = "主窗口尚未就绪";

struct settingsHandler {
  serverConf& conf;
  update::updater& upd;
  // Sends the main window to an address; returns at once.
  std::function<void(std::string)> nav;
  // The service's own base address, "http://127.0.0.1:<port>". Requests must name its
  // host and port, and state-changing ones must come from its own page.
  std::string address;
  // Brings the main window to the front (a later start of the client on the same
  // profile asks for it). An error with `noMainWindowText` while there is no main
  // window yet, or with the browser's refusal.
  std::function<util::Status()> activate;
  // Asks the user whether the main window may be sent to `address` (normalised), for a
  // connect from the settings page: a page that scripts the settings page makes the same
  // request. Returns at once when no page but the client's own has run yet, else once
  // the user has answered; an error says why the change may not happen. Without it no
  // connect is made.
  std::function<util::Status(const std::string& address)> consent;
  // This run's activation secret, which /api/activate must carry in
  // `activationSecretHeader`: only a program that can read the profile's lock file knows
  // it. Empty, no activation is accepted.
  std::string activationSecret;

  // The whole reply except the framing (version, keep-alive, Content-Length). May block
  // while /api/version waits for a release check.
  HttpResponse handle(const HttpRequest& req) const;
};

}  // namespace hxd::settings
