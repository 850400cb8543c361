#pragma once
// The settings service's routes as one function of request to response: the page at
// "/", and the JSON endpoints /api/connect, /api/version and /api/update.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "settings/server_conf.hpp"
#include "update/updater.hpp"

namespace hxd::settings {

using httpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using httpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// /api/connect decodes at most this many bytes of its body.
inline constexpr std::size_t connectBodyLimit = 4096;

struct settingsHandler {
  serverConf& conf;
  update::updater& upd;
  // Sends the main window to an address; returns at once.
  std::function<void(std::string)> nav;
  // The service's own base address, "http://127.0.0.1:<port>". Requests must name its
  // host and port, and state-changing ones must come from its own page.
  std::string address;

  // The whole reply except the framing (version, keep-alive, Content-Length). May block
  // while /api/version waits for a release check.
  httpResponse handle(const httpRequest& req) const;
};

}  // namespace hxd::settings
