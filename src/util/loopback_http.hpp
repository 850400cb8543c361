#pragma once
// One HTTP exchange with a server on this machine's loopback address: no proxy can
// apply, and the whole exchange (connecting, sending, receiving) ends by a deadline.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string_view>

#include "util/error.hpp"

namespace hxd::util {

using LoopbackRequest = boost::beast::http::request<boost::beast::http::string_body>;
using LoopbackResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Sends `req` to 127.0.0.1:`port` and reads the response. The error is the network's
// own text ("Connection refused", "The socket was closed due to a timeout") and code.
Result<LoopbackResponse> loopbackExchange(unsigned short port, const LoopbackRequest& req,
                                          std::chrono::steady_clock::time_point deadline);

// A GET of `target` ("/json/version") from 127.0.0.1:`port`, named so in the Host header;
// fails with `Get "http://127.0.0.1:<port><target>": <cause>`.
Result<LoopbackResponse> loopbackGet(unsigned short port, std::string_view target,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace hxd::util
