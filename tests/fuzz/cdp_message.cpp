// The decoder of what the browser sends. Every frame a page can make the browser emit
// (console text, URLs, titles) reaches it. Besides memory and undefined-behaviour
// errors this checks the hand-written top-level scanner against Boost.JSON's own parse
// of the same text: both must read the same id, method, session and raw members; and the
// shortcut that reads an event from its top level alone against the decoder.
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cdp/wire.hpp"
#include "fuzz/property.hpp"
#include "util/json.hpp"

namespace {
namespace bj = boost::json;
using hxd::fuzz::require;

// Counts the keys of the top-level object as written, so that a text with a repeated
// key (the library keeps one of them, the decoder another) is told apart.
struct topKeyCounter {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  std::size_t depth = 0;
  std::size_t keys = 0;
  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return ++depth, true; }
  bool on_array_end(std::size_t, bj::error_code&) { return --depth, true; }
  bool on_object_begin(bj::error_code&) { return ++depth, true; }
  bool on_object_end(std::size_t, bj::error_code&) { return --depth, true; }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_key(bj::string_view, std::size_t, bj::error_code&) {
    if (depth == 1) ++keys;
    return true;
  }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_double(double, bj::string_view, bj::error_code&) { return true; }
  bool on_bool(bool, bj::error_code&) { return true; }
  bool on_null(bj::error_code&) { return true; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

std::size_t topKeys(std::string_view text) {
  bj::basic_parser<topKeyCounter> parser({});
  bj::error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  return parser.handler().keys;
}

// What a member of the library's parse says the decoder must read, for members read as
// text: absent or null is empty, a string is itself, anything else makes decoding fail.
struct expectedText {
  bool typeOk = true;
  std::string text;
};

expectedText textMember(const bj::object& o, std::string_view name) {
  const bj::value* m = hxd::util::json::member(o, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return {false, {}};
  return {true, std::string(m->get_string())};
}

void compareRaw(const bj::object& o, std::string_view name, std::string_view raw) {
  const bj::value* m = hxd::util::json::member(o, name);
  if (!m) {
    require(raw.empty(), "an absent member is read as empty", name);
    return;
  }
  bj::error_code ec;
  bj::value again = bj::parse(raw, ec);
  require(!ec && again == *m, "a member's raw text is that member", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = hxd::cdp::wire::decodeMessage(text);
  if (env) {
    require(hxd::fuzz::within(text, env->result) && hxd::fuzz::within(text, env->params),
            "raw members view into the message");
  }

  // The reader's shortcut for events looks at text nobody has checked: it must stay
  // inside it, and whatever it reads must be what the decoder reads.
  if (auto peeked = hxd::cdp::wire::peekEvent(text)) {
    require(hxd::fuzz::within(text, peeked->method) && hxd::fuzz::within(text, peeked->params) &&
                hxd::fuzz::within(text, peeked->sessionId),
            "the peek views into the message");
    if (env) {
      require(env->id == 0 && env->method == peeked->method && env->params == peeked->params &&
                  env->sessionId == peeked->sessionId,
              "the peek reads the event the decoder reads");
    }
  }

  if (auto method = hxd::cdp::wire::leadingMethod(text)) {
    require(hxd::fuzz::within(text, *method), "the leading method views into the message");
    require(!env || env->unreadable || env->method == *method, "the leading method is the method the decoder reads");
  }

  bj::error_code ec;
  // The library's default depth limit keeps the comparison's own tree small; deeper
  // texts still go through the decoder above.
  bj::value doc = bj::parse(text, ec);
  if (ec || !doc.is_object() || topKeys(text) != doc.get_object().size()) return 0;
  const bj::object& o = doc.get_object();

  const bj::value* id = hxd::util::json::member(o, "id");
  const bool idOk = !id || id->is_null() || id->is_int64() || (id->is_uint64() && id->get_uint64() <= INT64_MAX);
  const expectedText method = textMember(o, "method");
  const expectedText session = textMember(o, "sessionId");
  const bj::value* error = hxd::util::json::member(o, "error");
  if (idOk && method.typeOk && session.typeOk && (!error || error->is_null())) {
    require(env.has_value(), "a message with well-typed members decodes", env ? "" : env.error().text);
  }
  if (!env) return 0;
  require(idOk, "a message whose id is not an integer fails");
  long long wantId = 0;
  if (id && id->is_int64()) wantId = id->get_int64();
  if (id && id->is_uint64()) wantId = static_cast<long long>(id->get_uint64());
  require(env->id == wantId, "the decoder reads the id the library reads");
  require(method.typeOk && env->method == method.text, "the decoder reads the method the library reads");
  require(session.typeOk && env->sessionId == session.text, "the decoder reads the session the library reads");
  compareRaw(o, "result", env->result);
  compareRaw(o, "params", env->params);
  return 0;
}
