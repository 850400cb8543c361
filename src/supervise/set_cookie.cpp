/*
 * Turns a Set-Cookie header into its name, value and the four attributes the struct has room for.
 * parseSetCookie cuts off the name=value pair, which must be valid for anything to be returned,
 * then walks the attributes, where a bad one costs only itself. An Expires value goes to
 * parseCookieDate, which reads left to right with small readers sharing one position; each moves
 * it only on success, so a failed read can be retried another way.
 */
#include "supervise/set_cookie.hpp"

#include <array>
#include <cstring>

#include "util/text.hpp"

namespace hxd::supervise {
namespace {

bool isTokenByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// Space and comma pass, which lets an Expires date such as "Mon, 02 Jan 2006 15:04:05 GMT" through
// the same check as the other attribute values.
bool isCookieValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

bool allBytes(std::string_view s, bool (*ok)(unsigned char)) {
  for (char c : s) {
    if (!ok(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits at the first `sep`; the second part is empty when `sep` is absent.
std::pair<std::string_view, std::string_view> cut(std::string_view s, char sep) {
  auto at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t width) {
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += width;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Index of the three-letter name at `pos` in `names`, matched without regard to case.
template <std::size_t N>
std::optional<int> shortName(std::string_view s, std::size_t& pos, const std::array<std::string_view, N>& names) {
  if (pos + 3 > s.size()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (util::equalFold(s.substr(pos, 3), names[i])) {
      pos += 3;
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> dayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<std::chrono::sys_seconds> parseCookieDate(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  // The weekday only has to be a known name; it is not compared with the date.
  if (!shortName(s, pos, dayNames) || !expect(s, pos, ',') || !expect(s, pos, ' ')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || pos >= s.size()) return std::nullopt;
  const char sep = s[pos];  // the two accepted forms differ only here
  if ((sep != ' ' && sep != '-') || !expect(s, pos, sep)) return std::nullopt;
  auto month = shortName(s, pos, monthNames);
  // The same separator must follow the month, so "02-Jan 2006" is refused.
  if (!month || !expect(s, pos, sep)) return std::nullopt;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, ' ')) return std::nullopt;
  // The hour may be written with one digit; minutes and seconds always have two.
  auto hour = digits(s, pos, 2);
  // For "9:05:00" the two-digit read stops at the colon with the position unmoved, and the
  // one-digit read then takes the 9.
  if (!hour) {
    hour = digits(s, pos, 1);
    if (!hour) return std::nullopt;
  }
  if (!expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second || !expect(s, pos, ' ')) return std::nullopt;
  std::string_view zone = s.substr(pos);
  if (zone.empty() || zone.size() > 5) return std::nullopt;
  for (char c : zone) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // monthNames counts from 0 and chrono from 1: "Jan" is found at 0 and becomes month 1.
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month + 1)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

std::optional<SetCookie> parseSetCookie(std::string_view header) {
  std::string_view rest = util::trimSpace(header);
  auto [pair, attrs] = cut(rest, ';');
  // The first equals sign splits, so "sid=a=b" gives the name "sid" and the value "a=b".
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = util::trimSpace(pair.substr(0, eq));
  std::string_view value = util::trimSpace(pair.substr(eq + 1));
  if (name.empty() || !allBytes(name, isTokenByte)) return std::nullopt;
  // A lone quote is no pair: it stays and fails the byte check below, whereas two quotes with
  // nothing between become an empty value and pass.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (!allBytes(value, isCookieValueByte)) return std::nullopt;

  SetCookie c;
  c.name = name;
  c.value = value;
  while (!attrs.empty()) {
    auto [attr, next] = cut(attrs, ';');
    // Moves on before the skip below, so an empty piece, as in "a=1;; Path=/", is passed over and
    // the loop still ends.
    attrs = next;
    auto [rawKey, rawVal] = cut(attr, '=');
    std::string_view key = util::trimSpace(rawKey);
    std::string_view val = util::trimSpace(rawVal);
    if (key.empty() || !allBytes(val, isCookieValueByte)) continue;
    if (util::equalFold(key, "path")) {
      c.path = val;
    } else if (util::equalFold(key, "domain")) {
      c.domain = val;
    } else if (util::equalFold(key, "httponly")) {
      c.httpOnly = true;
    } else if (util::equalFold(key, "expires")) {
      // The last Expires wins even when it cannot be read: it then clears an earlier date.
      c.expires = parseCookieDate(val);
    }
  }
  return c;
}

}  // namespace hxd::supervise
