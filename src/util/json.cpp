#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/text.hpp"

namespace hxd::util::json {

namespace {

// Boost writes every double in exponent form ("2.5E-1", "1.8934560005E9"); readers of the
// client's JSON expect plain decimals, so finite doubles are written in the shortest
// fixed form that reads back as the same value.
void serializeTo(std::string& out, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::double_: {
      if (!std::isfinite(v.get_double())) break;
      char digits[400];  // the longest fixed form of a double has 309 integer digits
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.get_double(), std::chars_format::fixed);
      if (ec != std::errc()) break;
      out.append(digits, end);
      return;
    }
    case bj::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        out += bj::serialize(member.key());
        out += ':';
        serializeTo(out, member.value());
      }
      out += '}';
      return;
    }
    case bj::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        serializeTo(out, element);
      }
      out += ']';
      return;
    }
    default:
      break;
  }
  out += bj::serialize(v);
}

constexpr std::uint32_t malformedSequence = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at `i` and moves past it; a malformed sequence gives
// malformedSequence and moves past its first byte only, so that what follows it is read
// again as text of its own.
std::uint32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  int extra;
  std::uint32_t cp;
  std::uint32_t min;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return malformedSequence;
  }
  if (i + extra >= s.size()) {
    ++i;
    return malformedSequence;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return malformedSequence;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range are not text.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return malformedSequence;
  }
  i += extra + 1;
  return cp;
}

void appendUnicodeEscape(std::string& out, std::uint32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

}  // namespace

std::string write(const bj::value& v) {
  std::string raw;
  serializeTo(raw, v);
  // Everything escaped here only ever occurs inside strings in serialized JSON (the rest
  // is ASCII without <, > or &), so a plain pass over the text escapes exactly the string
  // contents.
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x80) {
      // <, > and & could end a script element or start an entity in an HTML page.
      if (c == '<' || c == '>' || c == '&') {
        appendUnicodeEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::uint32_t cp = decodeUtf8(raw, i);
    if (cp == malformedSequence) {
      // A WebSocket text frame, and so a DevTools message, must be valid UTF-8.
      appendUnicodeEscape(out, 0xFFFD);
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Line terminators to older script engines, which would end a string literal.
      appendUnicodeEscape(out, cp);
    } else {
      out.append(raw, start, i - start);
    }
  }
  return out;
}

std::string quote(std::string_view text) { return write(bj::value(bj::string_view(text))); }

Result<bj::value> parse(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec) return fail(ec.message());
  return v;
}

Result<bj::value> parseFirst(std::string_view text) {
  bj::stream_parser p;
  boost::system::error_code ec;
  std::size_t used = p.write_some(text.data(), text.size(), ec);
  (void)used;
  if (!ec && !p.done()) p.finish(ec);
  if (ec) return fail(ec.message());
  return p.release();
}

const bj::value* member(const bj::object& o, std::string_view key) {
  if (auto it = o.find(key); it != o.end()) return &it->value();
  for (const auto& kv : o) {
    if (equalFold(kv.key(), key)) return &kv.value();
  }
  return nullptr;
}

const bj::value* member(const bj::value& v, std::string_view key) {
  const bj::object* o = v.if_object();
  return o ? member(*o, key) : nullptr;
}

namespace {
template <typename T, typename Get>
std::optional<T> typed(const bj::value& v, std::string_view key, std::string* typeError, const char* want, Get get) {
  const bj::value* m = member(v, key);
  if (!m || m->is_null()) return std::nullopt;
  if (auto r = get(*m)) return r;
  if (typeError) *typeError = "json: member \"" + std::string(key) + "\" is not " + want;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> memberText(const bj::value& v, std::string_view key, std::string* typeError) {
  return typed<std::string_view>(v, key, typeError, "a string",
                                 [](const bj::value& m) -> std::optional<std::string_view> {
                                   if (const bj::string* s = m.if_string()) return std::string_view(*s);
                                   return std::nullopt;
                                 });
}

std::optional<std::string> memberString(const bj::value& v, std::string_view key, std::string* typeError) {
  if (auto text = memberText(v, key, typeError)) return std::string(*text);
  return std::nullopt;
}

std::optional<double> memberNumber(const bj::value& v, std::string_view key, std::string* typeError) {
  return typed<double>(v, key, typeError, "a number", [](const bj::value& m) -> std::optional<double> {
    if (m.is_number()) return m.to_number<double>();
    return std::nullopt;
  });
}

std::optional<long long> memberInt(const bj::value& v, std::string_view key, std::string* typeError) {
  return typed<long long>(v, key, typeError, "an integer", [](const bj::value& m) -> std::optional<long long> {
    if (m.is_int64()) return m.get_int64();
    if (m.is_uint64() && m.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<long long>(m.get_uint64());
    if (m.is_double()) {
      // Converting a double outside the integer's range is undefined, so the range is
      // checked first; 2^63 itself is just out of range, -2^63 just inside.
      constexpr double limit = 9223372036854775808.0;
      const double d = m.get_double();
      if (d >= -limit && d < limit && d == std::trunc(d)) return static_cast<long long>(d);
    }
    return std::nullopt;
  });
}

std::optional<bool> memberBool(const bj::value& v, std::string_view key, std::string* typeError) {
  return typed<bool>(v, key, typeError, "a boolean", [](const bj::value& m) -> std::optional<bool> {
    if (m.is_bool()) return m.get_bool();
    return std::nullopt;
  });
}

const bj::value* at(const bj::value& v, std::initializer_list<std::string_view> path) {
  const bj::value* cur = &v;
  for (std::string_view key : path) {
    cur = member(*cur, key);
    if (!cur) return nullptr;
  }
  return cur;
}

}  // namespace hxd::util::json
