#include "settings/http_connection.hpp"

#include <algorithm>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "util/text.hpp"

namespace hxd::settings {
namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using clock = std::chrono::steady_clock;

// A request body of which only the first `connectBodyLimit` bytes are kept; the rest is
// read and dropped, so a large body costs no memory and leaves the connection usable.
// No route looks further into a body than that.
struct PrefixBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, connectBodyLimit)));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t total = 0;
      for (net::const_buffer b : beast::buffers_range_ref(buffers)) {
        std::size_t keep = std::min(b.size(), connectBodyLimit - std::min(body_.size(), connectBodyLimit));
        body_.append(static_cast<const char*>(b.data()), keep);
        total += b.size();
      }
      ec = {};
      return total;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Runs one asynchronous operation on `stream` to its end, or until `deadline`, on the
// calling thread. The asynchronous form is what lets the time limit cut a blocked read.
template <class Initiate>
beast::error_code within(net::io_context& ioc, beast::tcp_stream& stream, clock::time_point deadline,
                         Initiate&& initiate) {
  beast::error_code result = net::error::operation_aborted;
  stream.expires_at(deadline);
  initiate([&result](beast::error_code ec, std::size_t) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

bool isMalformed(const beast::error_code& ec) {
  return ec.category() == beast::error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

void closeStream(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

}  // namespace

void serveConnection(net::io_context& ioc, beast::tcp_stream& stream, const settingsHandler& handler,
                     const ServiceLimits& limits) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<PrefixBody> parser;
    parser.body_limit(boost::none);  // PrefixBody bounds the memory; the read limit bounds the time
    const auto readDeadline = clock::now() + limits.readLimit;
    auto ec = within(ioc, stream, readDeadline,
                     [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
    if (!ec && util::equalFold(parser.get()[http::field::expect], "100-continue")) {
      // Clients that ask wait for this before they send the body.
      http::response<http::empty_body> proceed{http::status::continue_, 11};
      ec = within(ioc, stream, clock::now() + limits.writeLimit,
                  [&](auto done) { http::async_write(stream, proceed, std::move(done)); });
    }
    if (!ec && !parser.is_done()) {
      ec = within(ioc, stream, readDeadline,
                  [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    }
    if (ec) {
      if (isMalformed(ec)) {
        HttpResponse bad{http::status::bad_request, 11};
        bad.set(http::field::content_type, "text/plain; charset=utf-8");
        bad.body() = "400 Bad Request";
        bad.keep_alive(false);
        bad.prepare_payload();
        within(ioc, stream, clock::now() + limits.writeLimit,
               [&](auto done) { http::async_write(stream, bad, std::move(done)); });
      }
      closeStream(stream);
      return;
    }

    auto& parsed = parser.get();
    const HttpRequest req(std::move(parsed.base()), std::move(parsed.body()));
    HttpResponse res = handler.handle(req);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();  // Content-Length stays that of the page
    ec = within(ioc, stream, clock::now() + limits.writeLimit,
                [&](auto done) { http::async_write(stream, res, std::move(done)); });
    if (ec || !res.keep_alive()) {
      closeStream(stream);
      return;
    }
  }
}

}  // namespace hxd::settings
