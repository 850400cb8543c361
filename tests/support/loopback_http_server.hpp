#pragma once
// An HTTP server on a loopback address (127.0.0.1 unless told otherwise; 127.0.0.2 plays
// another site) and a port chosen by the system, answering every request with a handler
// on its own thread; stopped and joined when it goes out of scope.
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <string>

namespace hxd::test {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit LoopbackHttpServer(Handler handler, std::string address = "127.0.0.1");
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const;
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

HttpResponse textResponse(unsigned status, std::string contentType, std::string body);

}  // namespace hxd::test
