#include "cdp/wire.hpp"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstring>
#include <vector>

#include "util/format.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace hxd::cdp::wire {
namespace bj = boost::json;

std::string encodeCommand(long long id, std::string_view method, std::optional<bj::value> params,
                          std::string_view sessionId) {
  bj::object command;
  command.reserve(4);
  command.emplace("id", id);
  command.emplace("method", method);
  if (params) command.emplace("params", std::move(*params));
  if (!sessionId.empty()) command.emplace("sessionId", sessionId);
  std::string frame = util::json::write(command);
  frame += '\n';
  return frame;
}

namespace {

// Checks that a text is one JSON document without building it: the browser's messages
// can be many megabytes and only a few top-level members are ever looked at.
struct Validator {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t, bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t, bj::error_code&) { return true; }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_key(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_double(double, bj::string_view, bj::error_code&) { return true; }
  bool on_bool(bool, bj::error_code&) { return true; }
  bool on_null(bj::error_code&) { return true; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

// The protocol nests deeper than the library's default of 32 (DOM and accessibility
// trees); the parser keeps its own stack, so a generous limit is safe.
constexpr std::size_t maxDepth = 100000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What a walk over a nested value stops at: everything else is skipped a byte at a time.
constexpr auto structuralTable = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
  return table;
}();
bool structural(char c) { return structuralTable[static_cast<unsigned char>(c)]; }

util::Status validate(std::string_view text) {
  bj::parse_options options;
  options.max_depth = maxDepth;
  bj::basic_parser<Validator> parser(options);
  bj::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return util::fail(ec.message());
  for (std::size_t i = used; i < text.size(); ++i) {
    if (!isSpace(text[i])) return util::fail("json: text follows the value");
  }
  return {};
}

// A top-level member of a message: its name as written (escapes undone only when
// present) and its value's raw text.
struct RawMember {
  std::string name;
  std::string_view value;
};

// Walks the top level of a text without checking the rest: every step stays inside the
// text and says when the text does not scan, so it may look at text not yet validated.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void advance() { ++i_; }
  std::size_t position() const { return i_; }

  // Past the string that starts at the current quote; false when it does not end.
  bool skipString() {
    std::size_t from = i_ + 1;
    for (;;) {
      const void* quote = std::memchr(s_.data() + from, '"', s_.size() - from);
      if (!quote) return false;
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - s_.data());
      // Escaped by an odd run of backslashes before it; the run ends at the opening quote
      // at the latest.
      std::size_t slashes = 0;
      while (s_[at - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        i_ = at + 1;
        return true;
      }
      from = at + 1;
    }
  }

  // The raw text of the value that starts here; nullopt when it does not end.
  std::optional<std::string_view> value() {
    std::size_t start = i_;
    char c = peek();
    if (c == '"') {
      if (!skipString()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      do {
        while (i_ < s_.size() && !structural(s_[i_])) ++i_;
        if (i_ >= s_.size()) return std::nullopt;
        char d = s_[i_];
        if (d == '"') {
          if (!skipString()) return std::nullopt;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++i_;
      } while (depth > 0);
    } else {
      while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
      if (i_ == start) return std::nullopt;
    }
    return s_.substr(start, i_ - start);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Calls `each(quotedName, rawValue)` for the top-level members of an object text, in
// order, until it returns false. False when the text does not scan as an object.
template <typename Each>
bool forEachTopMember(std::string_view text, Each each) {
  Scanner sc(text);
  sc.skipSpace();
  if (sc.peek() != '{') return false;
  sc.advance();
  for (;;) {
    sc.skipSpace();
    if (sc.peek() == '}') return true;
    if (sc.peek() == ',') {
      sc.advance();
      continue;
    }
    if (sc.peek() != '"') return false;
    std::size_t nameStart = sc.position();
    if (!sc.skipString()) return false;
    std::string_view name = text.substr(nameStart, sc.position() - nameStart);
    sc.skipSpace();
    if (sc.peek() != ':') return false;
    sc.advance();
    sc.skipSpace();
    auto value = sc.value();
    if (!value) return false;
    if (!each(name, *value)) return true;
  }
}

// Parses a part of a text already known to be valid JSON.
bj::value parseValid(std::string_view text) {
  bj::parse_options options;
  options.max_depth = maxDepth;
  bj::error_code ec;
  return bj::parse(text, ec, {}, options);
}

std::string decodeName(std::string_view quoted) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  return std::string(parseValid(quoted).as_string());
}

// Top-level members in order of a text already known to be valid JSON; nullopt when the
// document is JSON null (a message with nothing in it), an error when it is neither an
// object nor null.
util::Result<std::optional<std::vector<RawMember>>> topMembers(std::string_view text) {
  Scanner sc(text);
  sc.skipSpace();
  if (sc.peek() == 'n') return std::nullopt;
  std::vector<RawMember> members;
  bool object = forEachTopMember(text, [&](std::string_view name, std::string_view value) {
    members.push_back({decodeName(name), value});
    return true;
  });
  if (!object) return util::fail("json: the message is not an object");
  return members;
}

// The same choice as util::json::member: an exact name wins, else the first that
// matches without regard to case.
const RawMember* pick(const std::vector<RawMember>& members, std::string_view name) {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  for (const auto& m : members) {
    if (util::equalFold(m.name, name)) return &m;
  }
  return nullptr;
}

util::Error typeError(std::string_view name, std::string_view want) {
  return util::Error(util::format("json: member \"%s\" is not %s", name, want));
}

util::Result<long long> readId(const RawMember* m) {
  if (!m || m->value == "null") return 0;
  bj::value v = parseValid(m->value);
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<long long>(v.get_uint64());
  }
  return util::fail(typeError("id", "an integer"));
}

util::Result<std::string> readText(const RawMember* m, std::string_view name) {
  if (!m || m->value == "null") return std::string();
  if (m->value.front() != '"') return util::fail(typeError(name, "a string"));
  std::string_view inner = m->value.substr(1, m->value.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  return std::string(parseValid(m->value).as_string());
}

util::Result<std::optional<cdpError>> readError(const RawMember* m) {
  if (!m || m->value == "null") return std::nullopt;
  bj::value v = parseValid(m->value);
  if (!v.is_object()) return util::fail(typeError("error", "an object"));
  std::string problem;
  cdpError e;
  if (auto code = util::json::memberInt(v, "code", &problem)) e.Code = *code;
  if (auto message = util::json::memberString(v, "message", &problem)) e.Message = std::move(*message);
  if (!problem.empty()) return util::fail(problem);
  return e;
}

// The members other than "id", into `env`.
util::Status readMembers(const std::vector<RawMember>& list, Envelope& env) {
  HXD_TRY_ASSIGN(env.method, readText(pick(list, "method"), "method"));
  HXD_TRY_ASSIGN(env.sessionId, readText(pick(list, "sessionId"), "sessionId"));
  HXD_TRY_ASSIGN(env.error, readError(pick(list, "error")));
  if (const RawMember* m = pick(list, "result")) env.result = m->value;
  if (const RawMember* m = pick(list, "params")) env.params = m->value;
  return {};
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 unit of the "\uXXXX" escape starting at `at`, if one starts there.
std::optional<unsigned> escapedUnit(std::span<const char> text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  const char* digits = text.data() + at + 2;
  auto [end, ec] = std::from_chars(digits, digits + 4, unit, 16);
  if (ec != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

}  // namespace

void replaceLoneSurrogates(std::span<char> text) {
  constexpr std::string_view replacement = "\\ufffd";
  // In JSON a backslash occurs only inside strings, where each one starts an escape, so
  // stepping from backslash to backslash visits every escape and nothing else.
  std::size_t i = 0;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
    if (!found) return;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    auto unit = escapedUnit(text, i);
    if (!unit) {
      i += 2;
      continue;
    }
    if (isHighSurrogate(*unit)) {
      auto next = escapedUnit(text, i + 6);
      if (next && isLowSurrogate(*next)) {
        i += 12;
        continue;
      }
    } else if (!isLowSurrogate(*unit)) {
      i += 6;
      continue;
    }
    std::copy(replacement.begin(), replacement.end(), text.begin() + static_cast<std::ptrdiff_t>(i));
    i += 6;
  }
}

util::Result<Envelope> decodeMessage(std::string_view text) {
  HXD_TRY(validate(text));
  HXD_TRY_ASSIGN(const auto members, topMembers(text));
  Envelope env;
  if (!members) return env;
  const auto& list = *members;

  HXD_TRY_ASSIGN(env.id, readId(pick(list, "id")));
  if (auto rest = readMembers(list, env); !rest) {
    if (env.id == 0) return util::fail(rest.error());
    return Envelope{.id = env.id, .unreadable = rest.error()};
  }
  return env;
}

std::optional<EventPeek> peekEvent(std::string_view text) {
  // The same choice of member as `pick`: an exact name wins, else the first in any case.
  struct Choice {
    std::optional<std::string_view> exact, folded;
    void offer(std::string_view name, std::string_view want, std::string_view value) {
      if (name == want) {
        if (!exact) exact = value;
      } else if (!folded && util::equalFold(name, want)) {
        folded = value;
      }
    }
    std::optional<std::string_view> chosen() const { return exact ? exact : folded; }
  } method, params, sessionId;
  bool sure = true;
  bool object = forEachTopMember(text, [&](std::string_view quotedName, std::string_view value) {
    std::string_view name = quotedName.substr(1, quotedName.size() - 2);
    // An escaped name could spell anything; an "id" could make it a reply, and an
    // "error" of the wrong type makes it unreadable.
    if (name.find('\\') != std::string_view::npos || util::equalFold(name, "id") || util::equalFold(name, "error")) {
      sure = false;
      return false;
    }
    method.offer(name, "method", value);
    params.offer(name, "params", value);
    sessionId.offer(name, "sessionId", value);
    return true;
  });
  if (!object || !sure) return std::nullopt;
  // A text member without escapes, as it reads; nullopt for anything else.
  auto plainText = [](std::optional<std::string_view> raw) -> std::optional<std::string_view> {
    if (!raw || raw->size() < 2 || raw->front() != '"' || raw->find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    return raw->substr(1, raw->size() - 2);
  };
  auto m = plainText(method.chosen());
  auto s = sessionId.chosen() ? plainText(sessionId.chosen()) : std::string_view{};
  if (!m || m->empty() || !s) return std::nullopt;
  return EventPeek{*m, params.chosen().value_or(std::string_view{}), *s};
}

std::optional<std::string_view> leadingMethod(std::string_view text) {
  constexpr std::string_view opening = R"({"method":")";
  if (!text.starts_with(opening)) return std::nullopt;
  std::string_view rest = text.substr(opening.size());
  std::size_t end = rest.find('"');
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  std::string_view method = rest.substr(0, end);
  if (method.find('\\') != std::string_view::npos) return std::nullopt;
  return method;
}

}  // namespace hxd::cdp::wire
