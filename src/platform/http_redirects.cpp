#include "platform/http_redirects.hpp"

#include <boost/url/parse.hpp>

namespace hxd::platform {

bool redirectsMayUsePlainHttp(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  return parsed && parsed->scheme_id() == boost::urls::scheme::http;
}

}  // namespace hxd::platform
