#include "util/loopback_http.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "util/format.hpp"

namespace hxd::util {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Result<LoopbackResponse> loopbackExchange(unsigned short port, const LoopbackRequest& req,
                                          std::chrono::steady_clock::time_point deadline) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  LoopbackResponse res;
  beast::error_code failure;
  // Applies to every step below together.
  stream.expires_at(deadline);
  stream.async_connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port), [&](beast::error_code connected) {
    if (connected) {
      failure = connected;
      return;
    }
    http::async_write(stream, req, [&](beast::error_code written, std::size_t) {
      if (written) {
        failure = written;
        return;
      }
      http::async_read(stream, buffer, res, [&](beast::error_code read, std::size_t) { failure = read; });
    });
  });
  ioc.run();
  if (failure) return fail(Error(failure.message(), failure));
  return res;
}

Result<LoopbackResponse> loopbackGet(unsigned short port, std::string_view target,
                                     std::chrono::steady_clock::time_point deadline) {
  LoopbackRequest req{http::verb::get, target, 11};
  const std::string host = "127.0.0.1:" + std::to_string(port);
  req.set(http::field::host, host);
  auto res = loopbackExchange(port, req, deadline);
  if (!res) return fail(wrap("Get \"http://%s%s\": %w", res.error(), host, target));
  return res;
}

}  // namespace hxd::util
