#pragma once
// A plain HTTP/1.1 listener on 127.0.0.1: one detached thread per connection, requests
// answered by a handler function. Small on purpose; the test desktop needs no more.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <string>

namespace hxd::testdesk {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Handler = std::function<Response(const Request&)>;

class Listener {
 public:
  // Binds 127.0.0.1:`port` (0: the system picks); throws when the port is taken.
  explicit Listener(unsigned short port);
  unsigned short port() const;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Accepts connections for ever on a thread of its own.
  void serve(Handler handler);

 private:
  std::shared_ptr<boost::asio::io_context> ioc_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace hxd::testdesk
