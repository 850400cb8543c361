#pragma once
// An event's parameters decoded once into a buffer on the stack: they are only read, and
// the parameters of a typical event fit without touching the heap for the document.
#include <array>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string_view>

namespace hxd::supervise {

class DecodedParams {
 public:
  explicit DecodedParams(std::string_view raw) : mr_(buffer_.data(), buffer_.size()), value_(parse(raw, &mr_)) {}
  DecodedParams(const DecodedParams&) = delete;
  DecodedParams& operator=(const DecodedParams&) = delete;

  // Null when the text is not JSON.
  const boost::json::value& value() const { return value_; }

 private:
  static boost::json::value parse(std::string_view raw, boost::json::storage_ptr sp) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(raw, ec, sp);
    if (ec) return boost::json::value(std::move(sp));
    return v;
  }

  std::array<unsigned char, 8192> buffer_;
  boost::json::monotonic_resource mr_;
  boost::json::value value_;
};

}  // namespace hxd::supervise
