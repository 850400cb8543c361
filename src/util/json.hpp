#pragma once
// The client's JSON conventions in one place: compact output that is safe inside HTML
// and script and always valid UTF-8 (<, > and & escaped as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, bytes that are not UTF-8 written as \ufffd); members read
// by name without regard to letter case, unknown members ignored.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::util::json {

namespace bj = boost::json;

// Compact text of `v`, HTML-safe.
std::string write(const bj::value& v);

// `text` as a JSON string literal, escaped as `write` escapes: also a JavaScript string
// literal that is safe inside a script element.
std::string quote(std::string_view text);

// Parses one JSON text; trailing non-space characters are an error.
Result<bj::value> parse(std::string_view text);

// Parses the first JSON value of `text` and ignores what follows it.
Result<bj::value> parseFirst(std::string_view text);

// The member named `key`; an exact match wins, else the first that matches ignoring
// ASCII case. Null when absent or when `v` is not an object.
const bj::value* member(const bj::value& v, std::string_view key);
const bj::value* member(const bj::object& o, std::string_view key);

// Typed member access. nullopt when the member is absent or JSON null; `std::nullopt`
// too when the type is wrong unless `typeError` is given, which then receives a message.
std::optional<std::string> memberString(const bj::value& v, std::string_view key, std::string* typeError = nullptr);
// The string member as a view into `v`, which must outlive it.
std::optional<std::string_view> memberText(const bj::value& v, std::string_view key, std::string* typeError = nullptr);
// Any JSON number, as a double.
std::optional<double> memberNumber(const bj::value& v, std::string_view key, std::string* typeError = nullptr);
std::optional<long long> memberInt(const bj::value& v, std::string_view key, std::string* typeError = nullptr);
std::optional<bool> memberBool(const bj::value& v, std::string_view key, std::string* typeError = nullptr);

// Follows a path of members, e.g. at(v, {"result", "value"}).
const bj::value* at(const bj::value& v, std::initializer_list<std::string_view> path);

}  // namespace hxd::util::json
