#include "util/loopback_http.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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
  if (failure) return fail(failure.message());
  return res;
}

}  // namespace hxd::util
